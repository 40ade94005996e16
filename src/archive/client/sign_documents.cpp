#include "archive/client/sign_documents.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "archive/error.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

namespace codes = errors::codes;
using docapi::model::FileSignResponse;
using pdf::model::HashAlgorithmSHA256;
using pdf::model::HashAlgorithmSHA512;
using pdf::model::HashSourcePades;
using pdf::signing::SignatureComponents;
using pdf::signing::SignatureState;

const addSignaturePdfProcessor& SigningProcessorOrDefault(const addSignaturePdfProcessor* processor) {
  static const defaultAddSignaturePdfProcessor kDefault;
  return processor != nullptr ? *processor : kDefault;
}

// The code of an Error held by the error itself (no walk through causes); empty otherwise.
std::string OwnErrorCode(const Err& err) {
  const auto* e = err.Get<errors::Error>();
  return e != nullptr ? e->Code : std::string();
}

// The signing time as the service takes it: UTC, whole microseconds.
json::Time Microseconds(json::Time::TimePoint instant) {
  return json::Time(std::chrono::floor<std::chrono::microseconds>(instant));
}

Result<SignatureComponents> Components(std::string_view signatureValueB64, const std::vector<std::string>& ocsps,
                                       const std::vector<std::string>& crls) {
  auto value = encoding::Base64Decode(signatureValueB64);
  if (!value) return Fail(value.error());
  SignatureComponents out;
  out.Value.assign(value->begin(), value->end());
  SignatureState state;
  std::copy_if(ocsps.begin(), ocsps.end(), std::back_inserter(state.AllOCSPsB64),
               [](const std::string& s) { return !s.empty(); });
  std::copy_if(crls.begin(), crls.end(), std::back_inserter(state.AllCRLsB64),
               [](const std::string& s) { return !s.empty(); });
  if (!state.AllOCSPsB64.empty() || !state.AllCRLsB64.empty()) out.State = std::move(state);
  return out;
}

// One call of SignDocuments: what every step shares.
struct Signing {
  const Context& ctx;
  const docapi::Client& apiClient;
  const addSignaturePdfProcessor* processor;
  std::vector<AddSignatureDocument>& documents;
  std::string_view signerToken;
  pdf::model::SignatureOptions& options;
  const docapi::FileStatusHandler& statusHandler;

  // Signs document k and keeps its signed content in the caller's record.
  Status SignOne(std::size_t k, const pdf::signing::SignFunction& sign) {
    auto signed_doc = AddSignature(ctx, processor, sign, documents[k], options);
    if (!signed_doc) return Fail(signed_doc.error());
    documents[k].SignedContent = std::move(signed_doc->SignedContent);
    return {};
  }

  // The newest group of the stored signatures by file hash.
  std::map<std::string, docapi::model::SignatureRepresentation> getSignaturesMap(
      std::vector<docapi::model::SignatureRepresentation> signatures, json::Time& groupTime) const {
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const auto& a, const auto& b) { return a.SignedAt.After(b.SignedAt); });
    std::map<std::string, docapi::model::SignatureRepresentation> out;
    if (signatures.empty()) return out;
    groupTime = signatures.front().SignedAt;
    for (const auto& s : signatures) {
      if (!s.SignedAt.Equal(groupTime)) break;
      out[s.FileHash] = s;
    }
    return out;
  }

  Status tryToUseExistingSignature(const std::vector<docapi::model::SignatureRepresentation>& signatures) {
    json::Time groupTime;
    auto byHash = getSignaturesMap(signatures, groupTime);
    if (byHash.size() < documents.size()) {
      return Fail(NewError(ctx, codes::MissingSignatureValue,
                           fmt::format("Got {} signatures for {} files", byHash.size(), documents.size())));
    }
    options.SignedAt = groupTime;
    return signDocumentsInternalExistingSignatures(byHash);
  }

  Status signDocumentsInternalExistingSignatures(
      const std::map<std::string, docapi::model::SignatureRepresentation>& byHash) {
    const Context& c = ctx;
    auto sign = [&](const std::string& sha512, const std::string& sha256) -> Result<SignatureComponents> {
      for (const std::string* hex : {&sha512, &sha256}) {
        auto hit = byHash.find("0x" + *hex);
        if (hit == byHash.end()) continue;
        return Components(hit->second.SignatureValue, hit->second.OCSPs, hit->second.CRLs);
      }
      return Fail(NewError(c, codes::MissingSignatureValue,
                           fmt::format("Signature for sha512: 0x{} nor sha256: {}, not found", sha512, sha256)));
    };
    for (std::size_t k = 0; k < documents.size(); ++k) {
      auto done = SignOne(k, sign);
      if (done) continue;
      if (OwnErrorCode(done.error()) == codes::MissingSignatureValue) return done;
      return Fail(
          NewError(ctx, codes::UnableToProcessInputFile, "unable to sign using existing signatures", done.error()));
    }
    return {};
  }

  // Prepares document k; inside the engine's step the later documents follow (the last one
  // sends the request), then document k is finalised with its value from the response.
  Result<FileSignResponse> signDocumentsInternal(std::size_t k) {
    FileSignResponse response;
    auto sign = [&](const std::string& sha512, const std::string& sha256) -> Result<SignatureComponents> {
      auto& hashes = documents[k].metadata.Hashes;
      hashes.push_back({std::string(HashSourcePades), std::string(HashAlgorithmSHA512), "0x" + sha512});
      hashes.push_back({std::string(HashSourcePades), std::string(HashAlgorithmSHA256), "0x" + sha256});
      auto got = k + 1 < documents.size() ? signDocumentsInternal(k + 1) : signFiles();
      if (!got) return Fail(got.error());
      response = std::move(*got);
      return decodeSignature(k, response);
    };
    auto done = SignOne(k, sign);
    if (!done) return Fail(done.error());
    return response;
  }

  Result<SignatureComponents> decodeSignature(std::size_t k, const FileSignResponse& response) const {
    for (std::string_view algorithm : {HashAlgorithmSHA512, HashAlgorithmSHA256}) {
      const std::string hash = pdf::model::GetHash(documents[k].metadata.Hashes, algorithm, HashSourcePades);
      auto match = std::find_if(response.Signatures.begin(), response.Signatures.end(),
                                [&](const auto& s) { return s.FileHash == hash; });
      if (match != response.Signatures.end() && !match->SignatureValue.empty()) {
        return Components(match->SignatureValue, response.OCSPs, response.CRLs);
      }
      logs::Info(ctx, "no signatureValue for hash", {{"hash", hash}, {"algorithm", std::string(algorithm)}});
    }
    return Fail(NewError(ctx, codes::SignatureValuePending, "Signature value not found."));
  }

  Result<FileSignResponse> signFiles() const {
    std::vector<docapi::model::FileSignRequest> requests;
    const json::Time signedAt = Microseconds(options.SignedAt.instant());
    for (const auto& d : documents) {
      docapi::model::FileSignRequest r;
      r.ID = d.ID;
      r.CollectionID = d.CollectionID;
      r.Hash = pdf::model::GetHash(d.metadata.Hashes, pdf::model::HashAlgorithmKeccak256,
                                   pdf::model::HashSourceWholeDocument);
      for (std::string_view algorithm : {HashAlgorithmSHA512, HashAlgorithmSHA256}) {
        r.Hashes.push_back({std::string(HashSourcePades), std::string(algorithm),
                            pdf::model::GetHash(d.metadata.Hashes, algorithm, HashSourcePades)});
      }
      r.Name = d.FileName;
      r.URL = d.URL;
      r.DocumentID = d.DocumentID;
      r.SignedAt = signedAt;
      r.Vellumark = d.Vellumark;
      requests.push_back(std::move(r));
    }
    docapi::FileSignRequestOptions requestOptions;
    requestOptions.FidentityRedirectURLs.SuccessRedirect = options.FidentityRedirectURLs.SuccessRedirect;
    requestOptions.FidentityRedirectURLs.FailureRedirect = options.FidentityRedirectURLs.FailureRedirect;
    requestOptions.Jurisdiction = options.Jurisdiction;
    requestOptions.LegalWeight = options.LegalWeight;
    requestOptions.OTPReference = options.OPTReference;
    requestOptions.SignerToken = std::string(signerToken);
    auto response = apiClient.FileSignRequest(ctx, requests, requestOptions);
    if (!response) return Fail(response.error());
    if (options.FidentityRedirectURLs.SuccessRedirect.empty() &&
        options.FidentityRedirectURLs.FailureRedirect.empty()) {
      return apiClient.PollSignatureResponse(ctx, *response, statusHandler);
    }
    // The signer signs at the link: the caller gets it through the handler, nothing is polled.
    if (statusHandler) statusHandler(*response);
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

Result<std::string> validateLegalWeight(const Context& ctx, std::string_view legalWeight) {
  if (legalWeight == "qes" || legalWeight == "ses" || legalWeight == "aes" || legalWeight == "pes" ||
      legalWeight == "seal") {
    return std::string(legalWeight);
  }
  if (legalWeight.empty() || legalWeight == "standard") return std::string("ses");
  return Fail(NewError(ctx, codes::InvalidLegalWeight,
                       fmt::format("legal weight '{}' is not supported.  Available: standard, seal, pes, aes and "
                                   "qes (lower case)",
                                   legalWeight)));
}

Result<AddSignatureDocument> AddSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                          const pdf::signing::SignFunction& sign, AddSignatureDocument document,
                                          const pdf::model::SignatureOptions& options) {
  if (!document.Content) return Fail(Err::New("document has no content"));
  document.Content->clear();
  document.Content->seekg(0);
  auto out =
      SigningProcessorOrDefault(processor).AddSignature(ctx, *document.Content, sign, options, document.SignaturePosition);
  if (!out) return Fail(out.error());
  document.SignedContent = std::make_shared<std::istringstream>(std::move(*out));
  return document;
}

Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, const docapi::Client& apiClient,
                                                        const addSignaturePdfProcessor* processor,
                                                        std::vector<AddSignatureDocument>& documents,
                                                        std::string_view signerToken,
                                                        pdf::model::SignatureOptions& options,
                                                        const docapi::FileStatusHandler& statusHandler) {
  if (auto weight = validateLegalWeight(ctx, options.LegalWeight); !weight) return Fail(weight.error());
  if (documents.empty()) return documents;
  for (auto& d : documents) {
    // Metadata the caller read from this content already is not read (and hashed) again.
    if (d.Content && !d.metadata.Hashes.empty()) continue;
    Result<pdf::model::PdfMetadata> metadata = Fail(Err::New("document has no content"));
    if (d.Content) {
      d.Content->clear();
      d.Content->seekg(0);
      metadata = SigningProcessorOrDefault(processor).GetMetadata(ctx, *d.Content);
    }
    if (!metadata) {
      return Fail(NewError(ctx, codes::UnableToProcessInputFile, "unable to get document metadata", metadata.error()));
    }
    d.metadata = std::move(*metadata);
  }

  std::vector<std::string> ids;
  for (const auto& d : documents) ids.push_back(d.ID);
  auto existing = apiClient.GetFilesSignatures(ctx, ids);
  if (!existing) {
    logs::Error(ctx, "Could not fetch existing signatures for files.", {{"error", existing.error().Text()}});
    return Fail(existing.error());
  }

  Signing signing{ctx, apiClient, processor, documents, signerToken, options, statusHandler};
  if (!existing->Signatures.empty()) {
    logs::Info(ctx, "Found existing signatures, trying to use them to sign documents");
    auto reused = signing.tryToUseExistingSignature(existing->Signatures);
    if (reused) {
      logs::Info(ctx, "Used existing signatures");
      return documents;
    }
    const std::string code = OwnErrorCode(reused.error());
    if (code != codes::MissingSignatureValue) {
      logs::Error(ctx, "Error trying to use existing signature", {{"error", reused.error().Text()}, {"code", code}});
      return Fail(reused.error());
    }
    logs::Info(ctx, "Existing signatures not found, signing documents");
  }

  options.SignedAt =
      Microseconds(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  if (auto signed_all = signing.signDocumentsInternal(0); !signed_all) return Fail(signed_all.error());
  return documents;
}

}  // namespace norvanta::archive::client
