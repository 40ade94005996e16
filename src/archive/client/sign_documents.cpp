/*
 * Signs a batch of documents, either with signatures the service already holds or through one new
 * request. The signing engine hands each document's hashes to a sign function and waits for the
 * signature value. For a new request these calls nest: the sign function of one document starts
 * the signing of the next, the innermost sends the hashes of the whole batch, and the response
 * travels back outwards while the documents are finished. The shared state is the caller's own
 * records and options, which change as the work proceeds. Document metadata must be complete
 * before the first signing starts.
 */
#include "archive/client/sign_documents.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "archive/error.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

namespace codes = errors::codes;
using docapi::model::FileSignResponse;
using pdf::model::kHashAlgorithmSHA256;
using pdf::model::kHashAlgorithmSHA512;
using pdf::model::kHashSourcePades;
using pdf::signing::SignatureComponents;
using pdf::signing::SignatureState;

const addSignaturePdfProcessor& SigningProcessorOrDefault(const addSignaturePdfProcessor* processor) {
  // Built on first use and kept until the program ends, so the returned reference stays valid
  // between calls.
  static const defaultAddSignaturePdfProcessor default_processor;
  return processor != nullptr ? *processor : default_processor;
}

// The code of an Error held by the error itself (no walk through causes); empty otherwise.
std::string OwnErrorCode(const Err& err) {
  const auto* e = err.Get<errors::Error>();
  return e != nullptr ? e->Code : std::string();
}

// The signing time as the service takes it: UTC, whole microseconds.
json::Time Microseconds(json::Time::TimePoint instant) {
  // Rounds towards the past: 12.3456789 s becomes 12.345678 s.
  return json::Time(std::chrono::floor<std::chrono::microseconds>(instant));
}

Result<SignatureComponents> Components(std::string_view signature_value_b64, const std::vector<std::string>& ocsps,
                                       const std::vector<std::string>& crls) {
  auto value = NV_TRY(encoding::Base64Decode(signature_value_b64));
  SignatureComponents out;
  out.Value.assign(value.begin(), value.end());
  SignatureState state;
  std::copy_if(ocsps.begin(), ocsps.end(), std::back_inserter(state.AllOCSPsB64),
               [](const std::string& s) { return !s.empty(); });
  std::copy_if(crls.begin(), crls.end(), std::back_inserter(state.AllCRLsB64),
               [](const std::string& s) { return !s.empty(); });
  // State stays unset when nothing is left after dropping empty entries, so a list holding just ""
  // counts the same as no list.
  if (!state.AllOCSPsB64.empty() || !state.AllCRLsB64.empty()) out.State = std::move(state);
  return out;
}

// One call of SignDocuments: what every step shares.
struct Signing {
  // References into the caller's frame, so a Signing must not outlive the call that made it.
  const Context& ctx;
  const docapi::Client& api_client;
  const addSignaturePdfProcessor* processor;
  std::vector<AddSignatureDocument>& documents;
  std::string_view signer_token;
  pdf::model::SignatureOptions& options;
  const docapi::FileStatusHandler& status_handler;

  // Signs document k and keeps its signed content in the caller's record.
  Status SignOne(std::size_t k, const pdf::signing::SignFunction& sign) {
    // AddSignature works on a copy of the record, made before the sign function adds its hashes to
    // documents[k]. Only the signed content is therefore moved over; assigning the whole returned
    // record would lose those hashes.
    auto signed_doc = NV_TRY(AddSignature(ctx, processor, sign, documents[k], options));
    documents[k].SignedContent = std::move(signed_doc.SignedContent);
    return {};
  }

  // The newest group of the stored signatures by file hash.
  std::map<std::string, docapi::model::SignatureRepresentation> getSignaturesMap(
      std::vector<docapi::model::SignatureRepresentation> signatures, json::Time& group_time) const {
    // Newest first, with signatures of equal time kept in the order received. For times 10:00,
    // 09:00, 10:00 the loop below takes the two of 10:00 and stops at 09:00; if both have the same
    // file hash, the one received later wins.
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const auto& a, const auto& b) { return a.SignedAt.After(b.SignedAt); });
    std::map<std::string, docapi::model::SignatureRepresentation> out;
    if (signatures.empty()) return out;
    group_time = signatures.front().SignedAt;
    for (const auto& s : signatures) {
      if (!s.SignedAt.Equal(group_time)) break;
      out[s.FileHash] = s;
    }
    return out;
  }

  Status tryToUseExistingSignature(const std::vector<docapi::model::SignatureRepresentation>& signatures) {
    json::Time group_time;
    auto by_hash = getSignaturesMap(signatures, group_time);
    // Two hashes for three documents cannot be enough, so this fails before any document is
    // touched, and the error code sends SignDocuments on to a new request. Passing the test proves
    // no match yet; that is settled by the lookup for each document.
    if (by_hash.size() < documents.size()) {
      return Fail(NewError(ctx, codes::kMissingSignatureValue,
                           fmt::format("Got {} signatures for {} files", by_hash.size(), documents.size())));
    }
    // Must come before the signing, which receives these options: the stored signatures carry this
    // time and not the caller's.
    options.SignedAt = group_time;
    return signDocumentsInternalExistingSignatures(by_hash);
  }

  // Undoes the signing of document k: a document whose bytes the signing took over gets them
  // back (they are the start of its signed version, `size` bytes long), so that it can be
  // signed again.
  void giveBack(std::size_t k, std::size_t size) {
    AddSignatureDocument& document = documents[k];
    auto* takeable = dynamic_cast<pdf::reader::TakeableDocument*>(document.Content.get());
    auto* signed_content = dynamic_cast<std::istringstream*>(document.SignedContent.get());
    // A size of 0 now, against a larger one before, shows that the signing took the bytes.
    // Otherwise Content still has them and dropping the signed version is enough.
    if (takeable != nullptr && signed_content != nullptr && takeable->Size() == 0 && size > 0) {
      std::string bytes = std::move(*signed_content).str();
      // A document of 1000 bytes signed into 1500 gets its first 1000 back. The string was moved
      // out of the signed stream, which is discarded below.
      bytes.resize(size);
      takeable->GiveBack(std::move(bytes));
    }
    document.SignedContent.reset();
  }

  Status signDocumentsInternalExistingSignatures(
      const std::map<std::string, docapi::model::SignatureRepresentation>& by_hash) {
    const Context& c = ctx;
    auto sign = [&](const std::string& sha512, const std::string& sha256) -> Result<SignatureComponents> {
      // SHA-512 is tried before SHA-256. The stored hashes start with "0x" and the hex from the
      // engine does not, so the prefix is added for the lookup.
      for (const std::string* hex : {&sha512, &sha256}) {
        auto hit = by_hash.find("0x" + *hex);
        if (hit == by_hash.end()) continue;
        return Components(hit->second.SignatureValue, hit->second.OCSPs, hit->second.CRLs);
      }
      return Fail(NewError(c, codes::kMissingSignatureValue,
                           fmt::format("Signature for sha512: 0x{} nor sha256: {}, not found", sha512, sha256)));
    };
    // Sizes must be noted before the first signing, since a document whose bytes were taken
    // reports 0 afterwards. Content of another kind is noted as 0, which giveBack reads as nothing
    // to return.
    std::vector<std::size_t> sizes;
    for (const auto& d : documents) {
      const auto* takeable = dynamic_cast<const pdf::reader::TakeableDocument*>(d.Content.get());
      sizes.push_back(takeable != nullptr ? takeable->Size() : 0);
    }
    for (std::size_t k = 0; k < documents.size(); ++k) {
      auto done = SignOne(k, sign);
      if (done) continue;
      // The documents signed so far are signed afresh by the caller's fallback.
      for (std::size_t j = 0; j < k; ++j) giveBack(j, sizes[j]);
      // This code passes through unchanged because SignDocuments takes it as the signal to send a
      // new request; under the code used below, the whole call ends instead.
      if (OwnErrorCode(done.error()) == codes::kMissingSignatureValue) return done;
      return Fail(
          NewError(ctx, codes::kUnableToProcessInputFile, "unable to sign using existing signatures", done.error()));
    }
    return {};
  }

  // Prepares document k; inside the engine's step the later documents follow (the last one
  // sends the request), then document k is finalised with its value from the response.
  Result<FileSignResponse> signDocumentsInternal(std::size_t k) {
    // Filled from inside the sign function and returned to the next outer document, so that one
    // response serves the whole batch.
    FileSignResponse response;
    auto sign = [&](const std::string& sha512, const std::string& sha256) -> Result<SignatureComponents> {
      auto& hashes = documents[k].metadata.Hashes;
      // The hashes must be in the record before the next call, because signFiles, at the innermost
      // level, reads those of every document. Three documents run 0, 1, 2, signFiles and are then
      // finished 2, 1, 0, so the call depth grows with the size of the batch.
      hashes.push_back({std::string(kHashSourcePades), std::string(kHashAlgorithmSHA512), "0x" + sha512});
      hashes.push_back({std::string(kHashSourcePades), std::string(kHashAlgorithmSHA256), "0x" + sha256});
      auto got = NV_TRY(k + 1 < documents.size() ? signDocumentsInternal(k + 1) : signFiles());
      response = std::move(got);
      return decodeSignature(k, response);
    };
    NV_TRY(SignOne(k, sign));
    return response;
  }

  Result<SignatureComponents> decodeSignature(std::size_t k, const FileSignResponse& response) const {
    for (std::string_view algorithm : {kHashAlgorithmSHA512, kHashAlgorithmSHA256}) {
      const std::string hash = pdf::model::GetHash(documents[k].metadata.Hashes, algorithm, kHashSourcePades);
      auto match = std::find_if(response.Signatures.begin(), response.Signatures.end(),
                                [&](const auto& s) { return s.FileHash == hash; });
      // An entry with an empty value counts as no match, and the other algorithm is tried.
      if (match != response.Signatures.end() && !match->SignatureValue.empty()) {
        // Revocation data comes from the response as a whole and is the same for each document of
        // the batch, while a stored signature brings its own.
        return Components(match->SignatureValue, response.OCSPs, response.CRLs);
      }
      logs::Info(ctx, "no signatureValue for hash", {{"hash", hash}, {"algorithm", std::string(algorithm)}});
    }
    // A response that was not polled ends here too, unless it holds the values already.
    return Fail(NewError(ctx, codes::kSignatureValuePending, "Signature value not found."));
  }

  Result<FileSignResponse> signFiles() const {
    std::vector<docapi::model::FileSignRequest> requests;
    const json::Time signed_at = Microseconds(options.SignedAt.instant());
    for (const auto& d : documents) {
      docapi::model::FileSignRequest r;
      r.ID = d.ID;
      r.CollectionID = d.CollectionID;
      // This hash comes from the metadata read before signing; the two below were added by the
      // sign functions on the way in.
      r.Hash = pdf::model::GetHash(d.metadata.Hashes, pdf::model::kHashAlgorithmKeccak256,
                                   pdf::model::kHashSourceWholeDocument);
      for (std::string_view algorithm : {kHashAlgorithmSHA512, kHashAlgorithmSHA256}) {
        r.Hashes.push_back({std::string(kHashSourcePades), std::string(algorithm),
                            pdf::model::GetHash(d.metadata.Hashes, algorithm, kHashSourcePades)});
      }
      r.Name = d.FileName;
      r.URL = d.URL;
      r.DocumentID = d.DocumentID;
      r.SignedAt = signed_at;
      r.Vellumark = d.Vellumark;
      requests.push_back(std::move(r));
    }
    docapi::FileSignRequestOptions request_options;
    request_options.FidentityRedirectURLs.SuccessRedirect = options.FidentityRedirectURLs.SuccessRedirect;
    request_options.FidentityRedirectURLs.FailureRedirect = options.FidentityRedirectURLs.FailureRedirect;
    request_options.Jurisdiction = options.Jurisdiction;
    request_options.LegalWeight = options.LegalWeight;
    request_options.OTPReference = options.OPTReference;
    request_options.SignerToken = std::string(signer_token);
    auto response = api_client.FileSignRequest(ctx, requests, request_options);
    if (!response) return Fail(response.error());
    // One redirect URL is enough to choose the signing link; polling needs both to be empty.
    if (options.FidentityRedirectURLs.SuccessRedirect.empty() &&
        options.FidentityRedirectURLs.FailureRedirect.empty()) {
      return api_client.PollSignatureResponse(ctx, *response, status_handler);
    }
    // The signer signs at the link: the caller gets it through the handler, nothing is polled.
    if (status_handler) status_handler(*response);
    return response;
  }
};

}  // namespace

Result<std::istringstream> defaultAddSignaturePdfProcessor::AddSignature(
    const Context& ctx, std::istream& input, const pdf::signing::SignFunction& sign,
    const pdf::model::SignatureOptions& options, const pdf::model::SignaturePosition& position) const {
  return pdf::signing::AddPDFSignature(ctx, input, sign, options, position);
}

Result<pdf::model::PdfMetadata> defaultAddSignaturePdfProcessor::GetMetadata(const Context& ctx,
                                                                             std::istream& document) const {
  return pdf::reader::ExtractNorvantaMetadataFromDocument(ctx, document);
}

Result<std::string> validateLegalWeight(const Context& ctx, std::string_view legal_weight) {
  // The comparison is case-sensitive: "qes" passes and "QES" is an error, while the empty text and
  // "standard" both become "ses".
  if (legal_weight == "qes" || legal_weight == "ses" || legal_weight == "aes" || legal_weight == "pes" ||
      legal_weight == "seal") {
    return std::string(legal_weight);
  }
  if (legal_weight.empty() || legal_weight == "standard") return std::string("ses");
  return Fail(NewError(ctx, codes::kInvalidLegalWeight,
                       fmt::format("legal weight '{}' is not supported.  Available: standard, seal, pes, aes and "
                                   "qes (lower case)",
                                   legal_weight)));
}

Result<AddSignatureDocument> AddSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                          const pdf::signing::SignFunction& sign, AddSignatureDocument document,
                                          const pdf::model::SignatureOptions& options) {
  if (!document.Content) return Fail(Err::New("document has no content"));
  // clear() has to come first, because seekg does nothing on a stream whose earlier reading left
  // it in a failed state.
  document.Content->clear();
  document.Content->seekg(0);
  auto out = NV_TRY(SigningProcessorOrDefault(processor).AddSignature(ctx, *document.Content, sign, options,
                                                                      document.SignaturePosition));
  document.SignedContent = std::make_shared<std::istringstream>(std::move(out));
  return document;
}

Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, const docapi::Client& api_client,
                                                        const addSignaturePdfProcessor* processor,
                                                        std::vector<AddSignatureDocument>& documents,
                                                        std::string_view signer_token,
                                                        pdf::model::SignatureOptions& options,
                                                        const docapi::FileStatusHandler& status_handler) {
  if (auto weight = validateLegalWeight(ctx, options.LegalWeight); !weight) return Fail(weight.error());
  if (documents.empty()) return documents;
  for (auto& d : documents) {
    // Metadata the caller read from this content already is not read (and hashed) again.
    if (d.Content && !d.metadata.Hashes.empty()) continue;
    // This error stands for a record without content, which gets here even when it already has
    // hashes.
    Result<pdf::model::PdfMetadata> metadata = Fail(Err::New("document has no content"));
    if (d.Content) {
      d.Content->clear();
      d.Content->seekg(0);
      metadata = SigningProcessorOrDefault(processor).GetMetadata(ctx, *d.Content);
    }
    if (!metadata) {
      return Fail(NewError(ctx, codes::kUnableToProcessInputFile, "unable to get document metadata", metadata.error()));
    }
    d.metadata = std::move(*metadata);
  }

  std::vector<std::string> ids;
  for (const auto& d : documents) ids.push_back(d.ID);
  auto existing = api_client.GetFilesSignatures(ctx, ids);
  // A failed lookup ends the call. Only an answer without signatures, or with none that fit, leads
  // to a new request.
  if (!existing) {
    logs::Error(ctx, "Could not fetch existing signatures for files.", {{"error", existing.error().Text()}});
    return Fail(existing.error());
  }

  Signing signing{ctx, api_client, processor, documents, signer_token, options, status_handler};
  if (!existing->Signatures.empty()) {
    logs::Info(ctx, "Found existing signatures, trying to use them to sign documents");
    auto reused = signing.tryToUseExistingSignature(existing->Signatures);
    if (reused) {
      logs::Info(ctx, "Used existing signatures");
      return documents;
    }
    const std::string code = OwnErrorCode(reused.error());
    if (code != codes::kMissingSignatureValue) {
      logs::Error(ctx, "Error trying to use existing signature", {{"error", reused.error().Text()}, {"code", code}});
      return Fail(reused.error());
    }
    logs::Info(ctx, "Existing signatures not found, signing documents");
  }

  // Replaces the time that an attempt with stored signatures may have left, and must be set before
  // signing, as both the engine and signFiles read it.
  options.SignedAt =
      Microseconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  // Starting at 0 needs at least one document, which the early return for an empty batch ensures.
  if (auto signed_all = signing.signDocumentsInternal(0); !signed_all) return Fail(signed_all.error());
  return documents;
}

}  // namespace norvanta::archive::client
