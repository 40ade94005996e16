// CreateSigningProcess of the Service, and ValidateTSP.
#include "operations/records/signing_process_created.hpp"

#include <sstream>

#include <fmt/format.h>

#include "archive/client/file_url.hpp"
#include "operations/records/file_reference.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/tracing/trace_context.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

const Err ErrUnknownTrustServiceProvider = Err::New("unknown trust service provider");

namespace {

Err SigningLinkError(const Context& ctx, errors::ErrorCode code, std::string message) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), {}};
}

// The document link with its document key wrapped by the request key (hex), written as an
// "enc_doc_enc_key" fragment.
Result<std::string> WrapDocumentKey(const Context& ctx, const pdf::processor::Processor& processor,
                                    std::string_view link, const std::string& request_key_hex) {
  // Only the fragment of this parsed link is replaced further down; the rest is written back from
  // the parsed form.
  auto file = NV_TRY(archive::client::ParseFileURLToFileURI(ctx, link));
  const auto& scheme = file.EncryptionScheme;
  if (!scheme.PasswordEncryptionScheme.empty()) {
    return Fail(SigningLinkError(ctx, errors::codes::kInvalidRequestURL,
                                 "Cannot use a password protected document URL here: its key is encrypted with " +
                                     scheme.PasswordEncryptionScheme));
  }
  const std::string document_key = scheme.KeyInHex(ctx);
  // A link without a readable key would give a link that opens nothing.
  if (document_key.empty()) {
    return Fail(
        SigningLinkError(ctx, errors::codes::kDigitalArchiveUrlMissing, "Document link has no encryption key to wrap"));
  }
  // Encrypts the hex text of the key, not its raw bytes: a 32-byte key goes in as 64 characters.
  // Whoever unwraps it gets hex back.
  std::istringstream text(document_key);
  auto wrapped = NV_TRY(processor.Encrypt(ctx, text, request_key_hex));
  std::string bytes((std::istreambuf_iterator<char>(*wrapped)), std::istreambuf_iterator<char>());
  archive::client::EncryptionSchemeV1 out{
      encoding::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                             encoding::kURLEncoding),
      "", std::string(archive::client::kEncDocEncKey)};
  file.URL.fragment = out.ToFragment();
  // Clears the raw form too, so that nothing of the old link's fragment stays beside the new one.
  file.URL.raw_fragment.clear();
  std::string result = file.URL.String();
  // Logs a digested form because the fragment carries key material, even if wrapped.
  logs::Debug(ctx, "Encrypted document key written to the file URL fragment",
              {{"digital_archive_url", urls::DigestedFragmentURL(result)}});
  return result;
}

}  // namespace

// An empty provider passes as no choice made. Any other text must equal a known name exactly,
// letter case included.
Status ValidateTSP(std::string_view tsp) {
  if (tsp.empty()) return {};
  for (std::string_view known : kTrustServiceProviders) {
    if (tsp == known) return {};
  }
  std::string list;
  for (std::string_view known : kTrustServiceProviders) list += (list.empty() ? "" : ", ") + std::string(known);
  // Wraps the fixed error, so callers can still recognise it while the message names the rejected
  // value and the accepted ones.
  return Fail(Err::Wrapped(
      fmt::format("{} {}, must be one of {}", ErrUnknownTrustServiceProvider.Text(), logs::Quote(tsp), list),
      ErrUnknownTrustServiceProvider));
}

// Works in two modes chosen by SendEmail. When set, one key serves all signers and travels in the
// request, and the result's Keys stay empty. Otherwise keys are made per e-mail, kept out of the
// request and returned in Keys by signature request ID. The request is taken by value, so the link
// rewriting below does not touch the caller's object.
Result<SigningProcessCreated> Service::CreateSigningProcess(const Context& ctx,
                                                            api::CreateSigningProcessRequest request) const {
  const bool shared = request.SendEmail;
  // Gives the key as hex, the form WrapDocumentKey takes.
  auto new_key = [this]() -> Result<std::string> {
    auto keys = NV_TRY(keysGeneratorFunction()(""));
    return encoding::HexEncode(keys.EncryptionKey);
  };

  std::string shared_key;
  if (shared) {
    auto key = new_key();
    if (!key) return Fail(Err::Wrap("failed to generate shared encryption key", key.error()));
    shared_key = *key;
    // The request needs the same key bytes in Base64, so the hex is decoded first: "000102"
    // becomes three bytes and then "AAEC". Encoding the hex text itself would send a different
    // key.
    auto raw = NV_TRY(encoding::HexDecode(shared_key));
    request.EncryptionParams = api::EncryptionParams{encoding::Base64Encode(raw, encoding::kURLEncoding), ""};
  }

  // Per-signer keys by lower-cased e-mail: a later signer with an e-mail already seen shares
  // that signer's key, so every signer's links open with the key its signing link carries.
  std::map<std::string, std::string> keys_by_email;
  for (std::size_t i = 0; i < request.Signers.size(); ++i) {
    auto& signer = request.Signers[i];
    const std::string email = strings::ToLowerAscii(signer.Email);
    std::string key = shared_key;
    if (!shared) {
      // E-mails "AB", "cd" and "ab" lead to two keys, the third signer reusing the first one's.
      // Signers with an empty e-mail likewise share one key.
      if (auto seen = keys_by_email.find(email); seen != keys_by_email.end()) {
        key = seen->second;
      } else {
        auto made = new_key();
        if (!made) return Fail(Err::Wrap(fmt::format("signer {}: failed to generate encryption key", i), made.error()));
        key = *made;
        keys_by_email.emplace(email, key);
      }
    }
    for (std::size_t j = 0; j < signer.EnvelopeItems.size(); ++j) {
      auto& item = signer.EnvelopeItems[j];
      if (item.DigitalArchiveLink.empty()) continue;
      // A link that cannot be wrapped fails the whole call. The process is created only after this
      // loop, so none is left behind half prepared.
      auto wrapped = WrapDocumentKey(ctx, *pdfProcessor(), item.DigitalArchiveLink, key);
      if (!wrapped) {
        return Fail(Err::Wrap(fmt::format("signer {} item {}: failed to encrypt document key", i, j), wrapped.error()));
      }
      item.DigitalArchiveLink = *wrapped;
      // Identifiers the caller supplied are kept; missing ones are derived from the rewritten
      // link.
      if (item.FileID.empty()) item.FileID = FileIDFromLink(item.DigitalArchiveLink);
      if (item.DocumentID.empty()) {
        auto document_id = archiveService()->GetDocumentID(ctx, item.DigitalArchiveLink);
        if (!document_id) {
          // A missing document ID is not fatal: the field stays empty and the request is still
          // sent.
          logs::Warn(ctx, "Failed to derive document_id from link", {{"error", document_id.error()}});
        } else {
          item.DocumentID = *document_id;
        }
      }
    }
    // The shared key stands at request level, so parameters set on a single signer are dropped to
    // leave one source for the key.
    if (shared) signer.EncryptionParams.reset();
  }

  auto process = NV_TRY(apiClient()->CreateSigningProcess(ctx, request));
  SigningProcessCreated out;
  if (!shared) {
    for (const auto& signature_request : process.SignatureRequests) {
      // Matches on the lower-cased e-mail, as when the keys were stored, so a response that
      // changes the letter case still finds its key. A signature request with an unmatched e-mail
      // gets no entry.
      auto key = keys_by_email.find(strings::ToLowerAscii(signature_request.Signer.Email));
      if (key != keys_by_email.end()) out.Keys[signature_request.ID] = key->second;
    }
  }
  // Moved last, because the loop above still reads the signature requests.
  out.Process = std::move(process);
  return out;
}

}  // namespace norvanta::operations
