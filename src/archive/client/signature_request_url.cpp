/*
 * Turns a signature-request link into a request record whose files carry plain document keys.
 * parseSignatureRequestURL follows a short link if needed, reads the identifiers from the query,
 * gathers the files and has the encryption schemes parsed from the fragments.
 * ResolveSignatureRequestURL then unwraps the file keys and only afterwards rewrites the
 * fragments, because the new fragments are built from the schemes that unwrapping changes.
 * SignatureRequestFileIDs stops after the parsing step. The SignatureRequestURI record is the
 * state handed from step to step.
 */
#include "archive/client/signature_request_url.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "archive/client/key_roles.hpp"
#include "archive/error.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/http/client_ip.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::archive::client {

namespace {

constexpr std::string_view kFileParameter = "file";
constexpr std::string_view kFileParameterPrefix = "file-";
// Both bounds count the leading slash, since they are compared with the size of the whole path.
constexpr std::size_t kShortPathMin = 10;
constexpr std::size_t kShortPathMax = 23;

// Gives resolving failures one common code. The two outcomes loadFilesMetadata must tell apart, a
// 404 and a missing archive link, are returned without it.
Err ResolveError(const Context& ctx, std::string message, Err cause = {}) {
  return NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL, std::move(message), std::move(cause));
}

Result<urls::URL> ParseFileLink(const Context& ctx, std::string_view link) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail(ResolveError(ctx, "Unable to url.parse file URL", url.error()));
  return url;
}

// One item without an archive link fails the whole list, so a partial set of files is never
// returned. The separate error code lets loadFilesMetadata fall back to the query parameters.
Result<std::vector<FileURI>> filesFromEnvelopeItems(const Context& ctx,
                                                    const std::vector<docapi::model::EnvelopeItem>& items) {
  std::vector<FileURI> files;
  for (const auto& item : items) {
    if (item.DigitalArchiveLink.empty()) {
      return Fail(
          NewError(ctx, errors::codes::kDigitalArchiveUrlMissing, "Envelope Item missing digital Archive link"));
    }
    auto url = NV_TRY(ParseFileLink(ctx, item.DigitalArchiveLink));
    files.push_back(FileURI{std::move(url), {}, item.FileID, item.Filename});
  }
  return files;
}

Result<std::vector<FileURI>> loadFilesFromSignatureRequest(const Context& ctx, const docapi::Client& api_client,
                                                           std::string_view id) {
  auto request = api_client.GetSignatureRequest(ctx, id);
  if (!request) {
    // Passed on as it came, so that loadFilesMetadata can recognise the 404 by its status code.
    if (errors::GetStatusCodeFromError(request.error()) == 404) return Fail(request.error());
    return Fail(ResolveError(ctx, "Unable to fetch SR from the server", request.error()));
  }
  return filesFromEnvelopeItems(ctx, request->EnvelopeItems);
}

Result<std::vector<FileURI>> loadFilesFromLegacyFileQueryParams(const Context& ctx, const urls::Values& query) {
  std::vector<FileURI> files;
  // "file-abc=<link>" yields a file with ID "abc", and "file=<link>" one with an empty ID. A name
  // such as "filename" matches neither test and is skipped. A repeated parameter adds one file per
  // value, all with the same ID.
  for (const auto& [name, values] : query.map()) {
    std::string id;
    if (name == kFileParameter) {
      id.clear();
    } else if (name.starts_with(kFileParameterPrefix)) {
      id = name.substr(kFileParameterPrefix.size());
    } else {
      continue;
    }
    for (const std::string& value : values) {
      auto url = NV_TRY(ParseFileLink(ctx, value));
      files.push_back(FileURI{std::move(url), {}, id, {}});
    }
  }
  return files;
}

// SignatureRequestID is either the identifier given in the link or empty, when the service
// answered 404 for it.
struct FilesMetadata {
  std::vector<FileURI> Files;
  std::string SignatureRequestID;
};

// Asks the service first when the link has an identifier. A 404 clears the identifier and a
// missing archive link keeps it; both go on to the query parameters, while other failures end the
// resolving.
Result<FilesMetadata> loadFilesMetadata(const Context& ctx, const docapi::Client& api_client,
                                        const SignatureRequestURI& request) {
  FilesMetadata out;
  out.SignatureRequestID = request.SignatureRequestID;
  if (!request.SignatureRequestID.empty()) {
    logs::Debug(ctx, "Got request with SR ID, fetching files from the server", {{"sr_id", request.SignatureRequestID}});
    auto files = loadFilesFromSignatureRequest(ctx, api_client, request.SignatureRequestID);
    if (files) {
      out.Files = std::move(*files);
    } else if (errors::GetStatusCodeFromError(files.error()) == 404) {
      logs::Debug(ctx, "SR not found invalidating SR ID", {{"sr_id", request.SignatureRequestID}});
      out.SignatureRequestID.clear();
    } else if (errors::GetErrorCode(files.error()) != errors::codes::kDigitalArchiveUrlMissing) {
      return Fail(files.error());
    }
  }
  // Also reached when the link has no identifier or the service lists no items. The query may name
  // no files either, in which case the result is an empty list and not an error.
  if (out.Files.empty()) {
    logs::Debug(ctx, "No files fetched from the server, trying to decode from URL");
    auto files = NV_TRY(loadFilesFromLegacyFileQueryParams(ctx, request.URL.Query()));
    out.Files = std::move(files);
  }
  return out;
}

Result<SignatureRequestURI> parseSignatureRequestURL(const Context& ctx, const docapi::Client& api_client,
                                                     std::string_view link, std::string_view short_link_domain) {
  auto url = urls::ParseURL(link);
  if (!url) return Fail(ResolveError(ctx, "Unable to url.parse SR URL", url.error()));
  if (isShortenedURL(*url, short_link_domain)) {
    logs::Debug(ctx, "Detected probable shortened URL, resolving shortened URL", {{"url", LoggedLink(*url)}});
    urls::URL short_link = *url;
    // The fragment holds key material, so it is taken off the copy that goes into the resolving
    // request. The original stays in url for the step below.
    short_link.fragment.clear();
    short_link.raw_fragment.clear();
    auto resolved_text = api_client.TryResolveShortenedURL(ctx, short_link.String());
    if (!resolved_text) return Fail(ResolveError(ctx, "Unable to resolve shortened URL", resolved_text.error()));
    auto resolved = urls::ParseURL(*resolved_text);
    if (!resolved) return Fail(ResolveError(ctx, "Unable to url.parse resolved SR URL", resolved.error()));
    logs::Debug(ctx, "Resolved shortened URL", {{"url", LoggedLink(*resolved)}});
    // The resolved link takes the short link's fragment, replacing its own even when the short
    // link had none.
    resolved->fragment = url->fragment;
    resolved->raw_fragment = url->raw_fragment;
    url = std::move(resolved);
  }

  SignatureRequestURI request;
  const urls::Values query = url->Query();
  request.SignatureRequestID = query.Get("signatureRequestID");
  request.SignerReservedID = query.Get("signer_reserved_id");
  request.SignerToken = query.Get("signerToken");
  request.URL = std::move(*url);

  const docapi::Client* client = &api_client;
  // Declared outside the branch so that the client made there outlives it: the raw pointer is
  // still used when the files are loaded.
  std::shared_ptr<docapi::Client> signer_client;
  if (!request.SignerToken.empty() && !api_client.HasAuthHeader()) {
    logs::Debug(ctx, "Detected signer token in URL, will use it in future requests");
    signer_client = api_client.WithAuthToken("Bearer " + request.SignerToken);
    client = signer_client.get();
  }

  logs::Debug(ctx, "Loading files metadata");
  auto metadata = NV_TRY(loadFilesMetadata(ctx, *client, request));
  request.Files = std::move(metadata.Files);
  logs::Debug(ctx, "Loaded file metadata", {{"files_count", request.Files.size()}});
  // The two differ only after a 404, so what is taken over here is the empty identifier.
  if (metadata.SignatureRequestID != request.SignatureRequestID) {
    logs::Debug(ctx, "Detected new SR ID, using it", {{"sr_id", metadata.SignatureRequestID}});
    request.SignatureRequestID = std::move(metadata.SignatureRequestID);
  }

  logs::Debug(ctx, "Parsing encryption schemes from fragments");
  // Has to follow the filling of URL and Files, whose fragments it reads; decryptFileURLs relies
  // on the schemes being set.
  NV_TRY(parseEncryptionSchemesFromFragments(ctx, request));
  return request;
}

// Replaces a wrapped file key with the plain one. The key goes from base64 to wrapped bytes, is
// opened to hex text, decoded to bytes and encoded again in the URL alphabet: opened text "fbefff"
// becomes the bytes FB EF FF and then "--__". The scheme is changed only after the last step that
// can fail, so a failure leaves it as it was.
Status decryptFileURL(const Context& ctx, EncryptionSchemeV1& file, const EncryptionSchemeV1& request,
                      std::string_view password) {
  if (request.Type != kKeyEncKey) {
    return Fail(ResolveError(
        ctx, fmt::format("Unexpected sr encryption scheme got: {}, expected {}", request.Type, kKeyEncKey)));
  }
  auto wrapped = base64Decode(file.Key);
  if (!wrapped) return Fail(ResolveError(ctx, "Unable to decode encrypted file key SR URL", wrapped.error()));
  std::string request_key = request.KeyInHex(ctx);
  // The wipers clear these intermediate copies on every way out, including the early failures
  // below. The key itself lives on in file.Key.
  crypto::WipeOnExit wipe_request_key(request_key);
  auto opened = pdf::crypt::DecryptEncryptionKey(
      ctx, std::string_view(reinterpret_cast<const char*>(wrapped->data()), wrapped->size()), request_key, password,
      request.PasswordEncryptionScheme);
  if (!opened) return Fail(ResolveError(ctx, "Unable decrypt encrypted file key", opened.error()));
  crypto::WipeOnExit wipe_opened(*opened);
  auto key = encoding::HexDecode(*opened);
  if (!key) return Fail(ResolveError(ctx, "Unable decode decrypted document encryption key", key.error()));
  crypto::WipeOnExit wipe_key(*key);
  file.Key = encoding::Base64Encode(*key, encoding::kURLEncoding);
  file.Type = std::string(kDocEncKey);
  // The opened key is the plain document key: no protection of the wrapped form applies to it.
  file.PasswordEncryptionScheme.clear();
  return {};
}

// Files with plain keys are left alone, so the request key and password matter only if at least
// one file is wrapped. The first failure stops the loop, with earlier files already opened.
Status decryptFileURLs(const Context& ctx, SignatureRequestURI& request, std::string_view password) {
  for (FileURI& file : request.Files) {
    // Refers into the scheme that decryptFileURL rewrites, so it must not be read as the old type
    // after that call.
    const std::string& type = file.EncryptionScheme.Type;
    if (type == kDocEncKey) continue;
    if (type == kEncDocEncKey) {
      NV_TRY(decryptFileURL(ctx, file.EncryptionScheme, request.EncryptionScheme, password));
      continue;
    }
    return Fail(ResolveError(ctx, "Unsupported file encryption key type: " + type));
  }
  return {};
}

// The raw form belongs to the old fragment and is dropped so that it cannot disagree with the new
// one.
void SetFragment(urls::URL& url, std::string fragment) {
  url.fragment = std::move(fragment);
  url.raw_fragment.clear();
}

void convertFragmentsToNewFormat(SignatureRequestURI& request) {
  SetFragment(request.URL, request.EncryptionScheme.ToFragment());
  for (FileURI& file : request.Files) SetFragment(file.URL, file.EncryptionScheme.ToFragment());
}

}  // namespace

bool isShortenedURL(const urls::URL& url, std::string_view short_link_domain) {
  std::string host = url.host;
  // Drops a port so that the suffix test sees the bare host name; a host that does not split is
  // tested as it stands.
  if (auto split = http::SplitHostPort(url.host)) host = split->first;
  if (host.starts_with("go.")) return true;
  if (!short_link_domain.empty() && host.ends_with(short_link_domain)) return true;
  std::string_view path = url.path;
  // Applies to every host: "/abcdefghi" has one slash and size 10, so it counts as short, while
  // "/abcdefgh/" has two slashes and does not.
  return std::count(path.begin(), path.end(), '/') == 1 && path.size() >= kShortPathMin && path.size() <= kShortPathMax;
}

std::string LoggedLink(const urls::URL& url) {
  urls::URL logged = url;
  urls::Values query = logged.Query();
  // The query is encoded anew only when a token was removed; otherwise it is logged as it was
  // written.
  if (query.Has("signerToken")) {
    query.Del("signerToken");
    logged.raw_query = query.Encode();
  }
  return urls::DigestedFragmentOfURL(logged);
}

Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, const docapi::Client& api_client,
                                                       std::string_view link, std::string_view password,
                                                       std::string_view short_link_domain) {
  auto parsed_for_log = urls::ParseURL(link);
  // An unparsable link is logged as a placeholder, never as its raw text. The failure itself is
  // reported by parseSignatureRequestURL, which parses the link again.
  std::string logged = parsed_for_log ? LoggedLink(*parsed_for_log) : std::string("<unparsable url>");
  logs::Debug(ctx, "parsing SR URL", {{"url", logged}});
  auto request = parseSignatureRequestURL(ctx, api_client, link, short_link_domain);
  if (!request) return Fail(request.error());
  logs::Debug(ctx, "decrypting File URLs", {{"url", logged}, {"password_length", password.size()}});
  NV_TRY(decryptFileURLs(ctx, *request, password));
  logs::Debug(ctx, "converting to new format", {{"url", logged}, {"password_length", password.size()}});
  convertFragmentsToNewFormat(*request);
  return request;
}

// The identifiers keep the order of the files, duplicates included, and a file from a plain "file"
// parameter gives an empty string. The service may still be asked, for a short link or for the
// request's files.
Result<std::vector<std::string>> SignatureRequestFileIDs(const Context& ctx, const docapi::Client& api_client,
                                                         std::string_view link, std::string_view short_link_domain) {
  auto request = NV_TRY(parseSignatureRequestURL(ctx, api_client, link, short_link_domain));
  std::vector<std::string> ids;
  for (const auto& file : request.Files) ids.push_back(file.ID);
  return ids;
}

}  // namespace norvanta::archive::client
