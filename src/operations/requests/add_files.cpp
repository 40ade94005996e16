// Adding files to an existing signature request under the request's own key.
#include <fmt/format.h>

#include "archive/client/file_url.hpp"
#include "operations/prepare/local_checks.hpp"
#include "operations/requests/request_error.hpp"
#include "operations/requests/request_keys.hpp"
#include "operations/service/account_context.hpp"
#include "operations/service/service.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::operations {

namespace {

using archive::client::EncryptionSchemeV1;

// A request key protected by a password cannot be opened without one: refused before the link
// is resolved and before any file is archived. A link that does not parse is left to the
// resolution, which reports it.
Status CheckRequestPassword(const Context& ctx, std::string_view request_link, std::string_view password) {
  if (!password.empty()) return {};
  auto link = archive::client::ParseFileURLToFileURI(ctx, request_link);
  if (!link || link->EncryptionScheme.PasswordEncryptionScheme.empty()) return {};
  return Fail(requests::RequestError(ctx, errors::codes::kNoEncryptionKeyPasswordProvided,
                                     "No encryption key password provided"));
}

// Refuses, before anything is archived or sent, a file that names neither a link nor content
// and a file link whose key cannot be wrapped.
Status CheckFiles(const Context& ctx, const std::vector<AddFileParams>& files) {
  for (const AddFileParams& file : files) {
    if (file.URL.empty()) {
      if (!file.Document) {
        return Fail(fmt::format("URL and document are missing for file {}", logs::Quote(file.ID)));
      }
      continue;
    }
    auto key = NV_TRY(documentKeyFromFileURL(ctx, file.URL));
    crypto::Wipe(key.Keys.EncryptionKey);
  }
  return {};
}

// The request key in hex, opened with the password when the link protects it.
Result<std::string> RequestKeyInHex(const Context& ctx, const EncryptionSchemeV1& scheme, std::string_view password) {
  std::string key = scheme.KeyInHex(ctx);
  const std::string& algorithm = scheme.PasswordEncryptionScheme;
  if (algorithm.empty()) return key;
  crypto::WipeOnExit wipe_key(key);
  Result<std::string> opened;
  if (algorithm == pdf::crypt::kPasswordEncryptionXORBase58) {
    opened = pdf::crypt::XORBase58(key, password);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORArgon) {
    // The link carries the protected key's text ("salt:encryptedKey") itself.
    auto text = encoding::HexDecode(key, pdf::crypt::kKeyHex);
    if (!text) {
      opened = Fail(text.error());
    } else {
      crypto::WipeOnExit wipe_text(*text);
      auto bytes = pdf::crypt::DecryptXORArgon2(
          std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), password);
      if (!bytes) {
        opened = Fail(bytes.error());
      } else {
        crypto::WipeOnExit wipe_bytes(*bytes);
        opened = encoding::HexEncode(*bytes);
      }
    }
  } else {
    opened = Fail(fmt::format("unknown password encryption algorithm: {}", logs::Quote(algorithm)));
  }
  if (!opened) {
    logs::Error(ctx, "Could not decode encrypted signature request key. Is your password correct?",
                {{"error", opened.error()}});
    return Fail(opened.error());
  }
  return opened;
}

}  // namespace

Status Service::AddFiles(const Context& ctx, bool no_prepare, std::string_view password, std::string_view request_link,
                         pdf::processor::PrepareParams prepare_params, std::vector<AddFileParams> files) const {
  NV_TRY(CheckRequestPassword(ctx, request_link, password));
  NV_TRY(CheckFiles(ctx, files));
  // What the files refuse is told before the request is looked up and anything is stored.
  for (const AddFileParams& file : files) {
    if (!file.URL.empty() || !file.Document) continue;
    NV_TRY(CheckDocumentBeforeService(ctx, *file.Document,
                                      DocumentRun{&prepare_params, nullptr, /*processed_as_is=*/true, no_prepare}));
  }

  auto request = NV_TRY(nvtaV2Client()->ResolveSignatureRequestURL(ctx, request_link, password));
  // A request without files has no request key in its link: the new files' keys could not be
  // wrapped under it, so nothing is archived for them.
  if (request.EncryptionScheme.Key.empty()) {
    return Fail(requests::RequestError(
        ctx, errors::codes::kFailedToParseSignatureRequestURL,
        "The signature request has no files, so its link carries no request key to add files under"));
  }

  auto request_key = NV_TRY(RequestKeyInHex(ctx, request.EncryptionScheme, password));
  EncryptionKeys request_keys;
  request_keys.EncryptionKey = std::move(request_key);
  request_keys.EncryptionAlgorithm = request.EncryptionScheme.PasswordEncryptionScheme;
  crypto::WipeOnExit wipe_request_key(request_keys.EncryptionKey);

  prepare_params.PasswordEncryptionAlgorithm.clear();

  std::optional<api::User> user;
  for (AddFileParams& file : files) {
    if (!file.URL.empty()) continue;
    auto processed = [&]() -> Status {
      if (!user) {
        auto fetched = NV_TRY(apiClient()->User(ctx));
        user = std::move(fetched);
      }
      const Context account_ctx = WithAccount(ctx, *user);
      if (prepare_params.EncryptionHexKey.empty()) {
        return Fail(requests::RequestError(ctx, errors::codes::kDigitalArchiveUrlMissing,
                                           "An encryption key is required to add a document to a signature request"));
      }
      auto metadata =
          NV_TRY(processForRequest(account_ctx, user->Features.DocumentStore(), no_prepare, prepare_params, file));
      file.URL = metadata.DocumentOptions.DigitalArchiveOptions.Uri;
      return {};
    }();
    if (!processed) {
      logs::Failure(ctx, processed.error(), "Failed to process files to add", {{"error", processed.error()}});
      return Fail(processed.error());
    }
  }

  std::vector<api::NewSignatureRequestFile> items;
  items.reserve(files.size());
  for (AddFileParams& file : files) {
    auto wrapped = encryptEncryptionKeyFromFileURL(ctx, file.URL, request_keys);
    if (!wrapped) {
      logs::Error(ctx, "Failed to encrypt encryption key", {{"error", wrapped.error()}});
      return Fail(wrapped.error());
    }
    api::NewSignatureRequestFile item;
    item.DocumentID = file.documentID;
    item.FileID = file.GetID();
    item.Filename = file.Filename;
    item.FileURL = std::move(*wrapped);
    item.SignaturePosition = static_cast<const SignaturePosition&>(file).String();
    items.push_back(std::move(item));
  }

  if (auto added = apiClient()->AddFiles(ctx, request.SignatureRequestID, items); !added) {
    logs::Failure(ctx, added.error(), "Failed to add file to SR", {{"error", added.error()}});
    return Fail(errors::HandleAPIError(ctx, added.error()));
  }
  return {};
}

}  // namespace norvanta::operations
