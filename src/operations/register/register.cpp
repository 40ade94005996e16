// Registering, certifying, retracting and signing documents: the two roads of Register.
#include <span>
#include <spanstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "operations/prepare/local_checks.hpp"
#include "operations/prepare/pades_sign.hpp"
#include "operations/register/register_errors.hpp"
#include "operations/register/register_steps.hpp"
#include "operations/register/signature_options.hpp"
#include "operations/register/signer_name.hpp"
#include "operations/service/account_context.hpp"
#include "operations/service/brand_config.hpp"
#include "operations/service/service.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

namespace {

using Document = std::shared_ptr<std::istream>;

// A failure about one of several documents names it: its place in the call and its file name.
// A call on one document reports the failure as it is.
class DocumentNaming {
 public:
  DocumentNaming(const std::vector<RegisterDocument>& documents, const RegisterParams& params)
      : documents_(documents), params_(params) {}

  const std::string& Filename(std::size_t i) const {
    return documents_[i].Filename.empty() ? params_.Metadata.Filename : documents_[i].Filename;
  }

  Err Named(std::size_t i, Err err, std::string_view after = {}) const {
    if (documents_.size() < 2) return err;
    std::string prefix = fmt::format("document {} of {}", i + 1, documents_.size());
    if (!Filename(i).empty()) prefix += fmt::format(" ({})", Filename(i));
    if (!after.empty()) prefix += after;
    return Err::Wrap(prefix, std::move(err));
  }

 private:
  const std::vector<RegisterDocument>& documents_;
  const RegisterParams& params_;
};

// The registration's failure as the operations report it: the service's refusal of the
// jurisdiction, any other refusal, or the transport's failure unchanged.
Err RegistrationFailure(const Context& ctx, const Err& err) {
  auto api_error = errors::GetApiError(err);
  if (!api_error) return err;
  if (api_error->Code == errors::api_codes::kInvalidJurisdiction) {
    return RegisterError(ctx, errors::codes::kInvalidJurisdiction, "Unknown jurisdiction please use correct one",
                         *api_error);
  }
  return RegisterError(ctx, errors::codes::kUnknownError, "Unknown error", *api_error);
}

// Registers one document and polls its request.
Status RegisterOne(const Context& ctx, const api::Client& client, const api::RegisterRequest& request) {
  auto response = client.Register(ctx, request);
  if (!response) return Fail(RegistrationFailure(ctx, response.error()));
  if (response->RequestID.empty()) return {};
  logs::Info(ctx, "Trying to solicitate request", {{"request_id", response->RequestID}});
  NV_TRY(solicitateRequest(ctx, client, *response));
  return {};
}

// The registration road: each document registered in turn. A failure names the document and
// how many before it were registered; none after it is registered.
Result<std::vector<Document>> RegistrationRoad(const Context& ctx, const Service& service,
                                               std::vector<ProcessedDocument>& processed, const RegisterParams& params,
                                               const DocumentNaming& naming) {
  std::vector<Document> out;
  for (std::size_t i = 0; i < processed.size(); ++i) {
    const api::RegisterRequest request = RegisterRequestFor(processed[i].Metadata, params, naming.Filename(i));
    if (Status registered = RegisterOne(ctx, *service.apiClient(), request); !registered) {
      return Fail(naming.Named(i, registered.error(), fmt::format(", not registered ({} registered before it)", i)));
    }
    out.push_back(processed[i].File.Document);
  }
  return out;
}

// Stops the renewal of every lock taken, on every way out of the signing road.
class HeldLocks {
 public:
  explicit HeldLocks(const Context& ctx) : ctx_(ctx) {}
  ~HeldLocks() {
    for (auto& lock : locks_) lock->Unlock(ctx_);
  }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;
  void Add(std::unique_ptr<lock::client::FileLocker> lock) { locks_.push_back(std::move(lock)); }

 private:
  const Context& ctx_;
  std::vector<std::unique_ptr<lock::client::FileLocker>> locks_;
};

// One document on the signing road.
struct SigningDocument {
  std::string link;  // the archive link of the metadata
  std::optional<archive::client::DAMetadata> headers;
  std::size_t unsigned_size = 0;  // the unsigned document's length

  // Whether the signed document is appended to its archived copy.
  bool Appends() const { return headers && !headers->empty(); }
};

// The unsigned document of an append, without a copy: still in its own stream when the signing
// did not take it over, else the start of the signed document, since signing appends its update
// to the bytes it takes where they lie (and gives them back when it fails).
Result<std::string_view> UnsignedBytes(const SigningDocument& signing, std::istream& unsigned_document,
                                       std::istream& signed_document) {
  if (auto kept = pdf::reader::HeldBytes(unsigned_document); kept && kept->size() == signing.unsigned_size) {
    return *kept;
  }
  auto signed_bytes = pdf::reader::HeldBytes(signed_document);
  if (!signed_bytes || signed_bytes->size() < signing.unsigned_size) {
    return Fail("the unsigned document is no longer at hand for the append");
  }
  return signed_bytes->substr(0, signing.unsigned_size);
}

std::string NormalisedLegalWeight(std::string_view legal_weight) {
  std::string lower = strings::ToLowerAscii(legal_weight);
  if (lower.empty() || lower == "standard") return "ses";
  return lower;
}

// What the status handler logs of a sign request's state: the links only as digests, since a
// sign link may carry a key.
void LogSignatureStatus(const Context& ctx, const docapi::model::FileSignResponse& response) {
  logs::Info(ctx, "signature status",
             {logs::Group("response", {{"request_id", response.RequestID},
                                       {"status", response.Status},
                                       {"signatures", static_cast<std::int64_t>(response.Signatures.size())},
                                       {"consent_url", urls::DigestedFragmentURL(response.ConsentURL)},
                                       {"sign_url", urls::DigestedFragmentURL(response.SignURL)}})});
}

// The whole document from its start. An in-memory document gives up its buffer instead of
// being copied: a prepared document is as large as its input.
Result<std::string> TakeDocumentBytes(const Context& ctx, std::istream& document) {
  if (auto* in_memory = dynamic_cast<std::istringstream*>(&document)) return std::move(*in_memory).str();
  document.clear();
  document.seekg(0);
  return pdf::reader::ReadWholeStream(ctx, document);
}

logs::Value JsonValue(const nlohmann::ordered_json& json) { return logs::Value::Any(json.dump(), json); }

// A signature page is asked for, but the document was prepared before for signatures placed by
// hand and no page is given: when it is signed already (a seal, a signature by hand) no page can
// be added to it, which is what the signature-page road says of a signed document.
Status RefuseSignaturePageOnSigned(const Context& ctx, ProcessedDocument& document, const RegisterParams& params) {
  if (!params.PrepareParams.SignaturePage || params.SignaturePosition.PageNo >= 1) return {};
  if (document.Metadata.DocumentOptions.SignaturePlacement != pdf::model::kSignaturePlacementManual) return {};
  std::istream& in = *document.File.Document;
  auto signed_already = pdf::reader::HasPadesSignatures(ctx, in);
  in.clear();
  in.seekg(0);
  if (!signed_already) return Fail(signed_already.error());
  if (*signed_already) return Fail(pdf::prepare::PadesSignaturesExist);
  return {};
}

// The signing road: every archived copy write-locked and checked, one sign request for all
// documents, then each signed document appended to its archived copy or stored.
Result<std::vector<Document>> SigningRoad(const Context& ctx, const Service& service, const api::User& user,
                                          std::vector<ProcessedDocument>& processed, const RegisterParams& params,
                                          const DocumentNaming& naming) {
  // Everything the signature needs of the account, and whether each document takes it, is told
  // before any document is locked or signed.
  const std::string legal_weight = NormalisedLegalWeight(params.Metadata.LegalWeight);
  const std::string jurisdiction = strings::ToLowerAscii(params.Metadata.Jurisdiction);
  const std::string signer_name = buildFullName(ctx, legal_weight, params.Metadata.Jurisdiction, user);
  if (legal_weight != "ses" && !params.NameOverwrite.empty()) {
    return Fail(
        RegisterError(ctx, errors::codes::kInvalidLegalWeight, "NameOverwrite can only be used with LegalWeight SES"));
  }
  auto settings = NV_TRY(service.apiClient()->GetSetting(ctx));
  SignatureOptionsInput input{signer_name, legal_weight, jurisdiction, user.Theme ? user.Theme->Name : "", {}};
  input.BrandConfig = BrandConfigFromEntitySettings(ctx, legal_weight, input.ThemeName, settings);
  logs::Debug(ctx, "Brand Config", {{"brand_config", JsonValue(nlohmann::ordered_json(input.BrandConfig))}});
  auto options = NV_TRY(SignatureOptionsFor(user, input, settings, params));
  logs::Info(ctx, "Signature Options", {{"signature_options", JsonValue(pdf::model::ToJson(options))}});
  const pdf::model::SignaturePosition position = params.SignaturePosition.EnginePosition();
  for (std::size_t i = 0; i < processed.size(); ++i) {
    if (Status refused = RefuseSignaturePageOnSigned(ctx, processed[i], params); !refused) {
      return Fail(naming.Named(i, refused.error()));
    }
    if (Status refused = pdf::signing::CheckSignature(ctx, *processed[i].File.Document, options, position); !refused) {
      return Fail(naming.Named(i, refused.error()));
    }
  }

  HeldLocks locks(ctx);
  std::vector<SigningDocument> signing(processed.size());
  for (std::size_t i = 0; i < processed.size(); ++i) {
    signing[i].link = processed[i].Metadata.DocumentOptions.DigitalArchiveOptions.Uri;
    logs::Info(ctx, "Preparing document for PAdES",
               {{"digital_archive_url", urls::DigestedFragmentURL(signing[i].link)}});

    auto lock = service.documentLocker()->LockFile(ctx, signing[i].link);
    if (!lock) {
      logs::Failure(ctx, lock.error(), "Failed to lock document", {{"error", lock.error()}});
      return Fail(naming.Named(i, lock.error()));
    }
    if (*lock) {
      locks.Add(std::move(*lock));
      auto headers =
          checkIfLatestVersion(ctx, service, params.Password, processed[i].Metadata, *processed[i].File.Document);
      if (!headers) return Fail(naming.Named(i, headers.error()));
      signing[i].headers = std::move(*headers);
    }
    std::shared_ptr<const pdf::reader::DigestStates> states;
    if (const auto* hashed = dynamic_cast<const pdf::reader::HashedDocument*>(processed[i].File.Document.get())) {
      states = hashed->States();
    }
    auto bytes = TakeDocumentBytes(ctx, *processed[i].File.Document);
    if (!bytes) return Fail(naming.Named(i, bytes.error()));
    signing[i].unsigned_size = bytes->size();
    // Signing takes them over and appends in place; an append to the archived copy finds them
    // again at the start of the signed document. The digest states the preparation left after
    // these bytes come along, so the signature's digests do not hash them again.
    processed[i].File.Document = std::make_shared<pdf::reader::TakeableDocument>(std::move(*bytes), states);
  }

  std::vector<archive::client::AddSignatureDocument> documents(processed.size());
  for (std::size_t i = 0; i < processed.size(); ++i) {
    auto& d = documents[i];
    d.ID = processed[i].Metadata.FileUID;
    d.FileName = naming.Filename(i);
    d.Vellumark = processed[i].Metadata.DocumentOptions.DigitalArchiveOptions.AddQrCode;
    d.Content = processed[i].File.Document;
    d.metadata = processed[i].Metadata;  // read from these bytes already: not read and hashed again
    d.SignaturePosition = position;
  }
  auto signed_documents = NV_TRY(service.nvtaV2Client()->SignDocuments(
      ctx, documents, "", options,
      [&ctx](const docapi::model::FileSignResponse& response) { LogSignatureStatus(ctx, response); }));
  if (signed_documents.size() != documents.size()) {
    return Fail(
        RegisterError(ctx, errors::codes::kUnknownError, "the service signed fewer documents than it was given"));
  }

  const api::DocumentStore store = user.Features.DocumentStore();
  std::vector<Document> out;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    Document signed_document = (signed_documents)[i].SignedContent;
    if (!signed_document) {
      return Fail(naming.Named(i, RegisterError(ctx, errors::codes::kUnknownError, "the document was not signed")));
    }
    signed_document->clear();
    signed_document->seekg(0);
    const std::string& link = signing[i].link;
    if (signing[i].Appends()) {
      logs::Debug(ctx, "Append document");
      auto unsigned_bytes = UnsignedBytes(signing[i], *documents[i].Content, *signed_document);
      if (!unsigned_bytes) return Fail(naming.Named(i, unsigned_bytes.error()));
      std::ispanstream previous(std::span<const char>(unsigned_bytes->data(), unsigned_bytes->size()));
      const auto version = signing[i].headers->find("version");
      // The link's key is opened with the caller's password, as for the version check above.
      auto appended = service.archiveService()->AppendDocument(
          ctx, store, previous, *signed_document,
          version == signing[i].headers->end() ? std::string_view() : std::string_view(version->second), link,
          params.Password);
      if (!appended) return Fail(naming.Named(i, appended.error()));
    } else if (params.PrepareParams.DigitalArchive) {
      logs::Info(ctx, "Digital Archive URL from metadata", {{"digital_archive_url", urls::DigestedFragmentURL(link)}});
      auto stored = service.archiveService()->StoreDocument(ctx, store, *signed_document, link, params.Password);
      if (!stored) return Fail(naming.Named(i, stored.error()));
    }
    out.push_back(std::move(signed_document));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<std::istream>> Service::Register(const Context& ctx, FileReference file,
                                                        const RegisterParams& params) const {
  std::vector<RegisterDocument> documents;
  documents.push_back(RegisterDocument{std::move(file), {}});
  auto out = NV_TRY(Register(ctx, std::move(documents), params));
  return std::move(out.front());
}

Result<std::vector<std::shared_ptr<std::istream>>> Service::Register(const Context& caller_ctx,
                                                                     std::vector<RegisterDocument> documents,
                                                                     const RegisterParams& params) const {
  // What the documents refuse is told before the account is read.
  if (params.Hash.empty()) {
    const pdf::model::SignaturePosition position = params.SignaturePosition.EnginePosition();
    const DocumentRun run{&params.PrepareParams, &position, /*processed_as_is=*/true, params.NoPrepare};
    for (std::size_t i = 0; i < documents.size(); ++i) {
      if (!documents[i].File.HaveDocument()) continue;
      if (Status checked = CheckDocumentBeforeService(caller_ctx, *documents[i].File.Document, run); !checked) {
        return Fail(DocumentNaming(documents, params).Named(i, checked.error()));
      }
    }
  }
  auto user = NV_TRY(userSource()->User(caller_ctx));
  const Context ctx = WithAccount(caller_ctx, user);
  const bool pades = isPadesSign(ctx, params.PrepareParams.Scope, user);
  const DocumentNaming naming(documents, params);

  std::vector<ProcessedDocument> processed;
  if (!params.Hash.empty()) {
    if (pades) {
      return Fail(RegisterError(ctx, errors::codes::kUnableToProcessInputFile,
                                "hash signing is unavailable with pades signature"));
    }
    if (documents.size() > 1) {
      return Fail(RegisterError(ctx, errors::codes::kUnableToProcessInputFile, "a hash registers one document only"));
    }
    ProcessedDocument by_hash;
    if (!documents.empty()) by_hash.File = documents.front().File;
    by_hash.Metadata.Hashes.push_back(pdf::model::Hash{std::string(pdf::model::kHashSourceWholeDocument),
                                                       std::string(pdf::model::kHashAlgorithmKeccak256), params.Hash});
    processed.push_back(std::move(by_hash));
    if (documents.empty()) documents.emplace_back();
  } else {
    if (documents.empty()) return Fail(MissingFileContent(ctx));
    for (std::size_t i = 0; i < documents.size(); ++i) {
      if (!documents[i].File.HaveDocument()) return Fail(naming.Named(i, MissingFileContent(ctx)));
      auto one = processForRegister(ctx, *this, std::move(documents[i].File), params, pades);
      if (!one) {
        logs::Failure(ctx, one.error(), "[processForRegister] failed with error", {{"error", one.error()}});
        return Fail(naming.Named(i, one.error()));
      }
      processed.push_back(std::move(*one));
    }
  }

  if (pades) return SigningRoad(ctx, *this, user, processed, params, naming);
  return RegistrationRoad(ctx, *this, processed, params, naming);
}

}  // namespace norvanta::operations
