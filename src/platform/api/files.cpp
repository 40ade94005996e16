// Files, registration, XAdES sealing, stored documents and short links.
#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/urls/digested_url.hpp"
#include "platform/urls/request_url.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::api {

namespace {

bool TokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 maps upper case onto lower case: 'N' (0x4E) becomes 'n' (0x6E), so one range
  // covers both. Bytes from 0x80 up stay above 'z' and fail this test.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The canonical form of a header name: the first letter and each letter after a hyphen upper
// case, the others lower case. A name with a byte that is not a token character stays as it is.
std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before any letter changes, so the result is either fully canonical
  // or untouched, never half converted.
  for (unsigned char c : name) {
    if (!TokenChar(c)) return std::string(name);
  }
  std::string out(name);
  // For "nvta-version" the flag starts true and gives "N", the hyphen sets it again for "V", and
  // the result is "Nvta-Version".
  bool upper = true;
  for (char& c : out) {
    c = upper ? strings::UpperAscii(c) : strings::LowerAscii(c);
    upper = c == '-';
  }
  return out;
}

// Compared with names already in canonical form, so it must itself be canonical: "nvta-" would
// never match.
constexpr std::string_view kServiceHeaderPrefix = "Nvta-";

}  // namespace

Result<RegisterResponse> defaultClient::Register(const Context& ctx, const RegisterRequest& request) const {
  // An empty optional text is left out instead of being sent as an empty value. A request with
  // only a scope sends just scope and vellumark.
  urls::Values query;
  query.Set("scope", request.Scope);
  if (!request.Note.empty()) query.Set("note", request.Note);
  if (!request.LegalWeight.empty()) query.Set("legal_weight", request.LegalWeight);
  if (!request.SignatureType.empty()) query.Set("signature_type", request.SignatureType);
  if (!request.Jurisdiction.empty()) query.Set("jurisdiction", request.Jurisdiction);
  // Sent in both states, unlike retrospective, which appears only when true.
  query.Set("vellumark", request.DigitalArchive ? "true" : "false");
  if (request.Retrospective) query.Set("retrospective", "true");

  auto response =
      calls::SendJson(ctx, *client, "POST", baseURL + "/file/register?" + query.Encode(), ToJson(request.File));
  if (!response) return Fail(response.error());
  // No body: nothing to poll.
  if (response->body.empty()) return RegisterResponse{};
  return json::DecodeStrict<RegisterResponse>(response->body, memory::AllowanceOf(ctx));
}

// Asks once and has no loop, so repeating the question until the state settles is up to the
// caller. The id is the RequestID that Register returned; an empty one there means there is
// nothing to ask about.
Result<SolicitationResponse> defaultClient::Solicitation(const Context& ctx, std::string_view request_id) const {
  urls::Values query;
  query.Set("request_id", request_id);
  return calls::GetRecord<SolicitationResponse>(ctx, *client, baseURL + "/file/register/status?" + query.Encode());
}

Status defaultClient::Revoke(const Context& ctx, const api::File& file) const {
  // The single file travels as an array of one element.
  NV_TRY(calls::SendJson(ctx, *client, "PUT", baseURL + "/file/revoke", json::WriteArray<api::File>({file})));
  return {};
}

Result<std::optional<api::File>> defaultClient::File(const Context& ctx, std::string_view file_id) const {
  auto response = NV_TRY(calls::Send(ctx, *client, "GET", baseURL + "/file/" + calls::Segment(file_id)));
  // Decoded to a JSON value first and to a record only afterwards, because a null answer has its
  // own meaning here.
  auto v = NV_TRY(json::DecodeShaped(response.body, json::RecordShape<api::File>(), json::Extent::kFirstValue,
                                     memory::AllowanceOf(ctx)));
  // Null is a success without a file, so callers must test the optional as well as the Result.
  if (v.is_null()) return std::optional<api::File>();
  api::File file;
  if (auto s = FromJson(v, file); !s) return Fail(s.error());
  return std::optional<api::File>(std::move(file));
}

Status defaultClient::CreateFile(const Context& ctx, const std::vector<CreateFileParams>& files) const {
  // The answer is not read; success means only that the call did not fail.
  NV_TRY(calls::SendJson(ctx, *client, "POST", baseURL + "/file", json::WriteList(files)));
  return {};
}

Status defaultClient::DeleteFileAccess(const Context& ctx, std::string_view file_id) const {
  NV_TRY(calls::Send(ctx, *client, "DELETE", baseURL + "/file/" + calls::Segment(file_id) + "/access"));
  return {};
}

Result<SignXAdESResponse> defaultClient::SignXAdES(const Context& ctx, const std::vector<SignXAdESFile>& files) const {
  // Weight and format are fixed here, so the caller chooses only the documents.
  urls::Values query;
  query.Set("legal_weight", "seal");
  query.Set("signature_format", "xades");
  auto response =
      calls::SendJson(ctx, *client, "POST", baseURL + "/file/sign?" + query.Encode(), json::WriteList(files));
  if (!response) return Fail(response.error());
  return json::DecodeStrict<SignXAdESResponse>(response->body, memory::AllowanceOf(ctx));
}

Result<FetchedDocument> defaultClient::FetchDocument(const Context& ctx, std::string_view url) const {
  // A storage link may carry a key in its fragment: it is logged only digested.
  logs::Info(ctx, "Fetching document from storage", {{"url", urls::DigestedFragmentURL(url)}});
  // The request and the later log lines use the renewed context. The failure just below must still
  // log with ctx, since no renewed one exists then.
  auto rctx = calls::RenewTrace(ctx);
  if (!rctx) {
    logs::Error(ctx, "Could not update trace context", {{"error", rctx.error()}});
    return Fail(rctx.error());
  }
  // Parsed only to reject a malformed URL before sending; the request itself is built from the
  // text. The fragment is cut in both places, which keeps a key in it out of the request.
  if (auto parsed = urls::ParseRequestUrl(calls::WithoutFragment(url)); !parsed) {
    logs::Error(*rctx, "Could not construct HTTP request", {{"error", parsed.error()}});
    return Fail(parsed.error());
  }
  http::Request request = calls::NewRequest(*rctx, "GET", calls::WithoutFragment(url));
  request.max_body_bytes = static_cast<size_t>(max_document_bytes_);
  request.answer_is_record = false;
  // The URL comes from the caller and may name any host, so this goes through noAuthClient and not
  // through the client used for baseURL.
  auto response = noAuthClient->Do(std::move(request));
  if (!response) {
    logs::Error(*rctx, "Could not send HTTP request using the no no-auth client", {{"error", response.error()}});
    return Fail(response.error());
  }
  // Checked before the body is moved out, so an error answer is not returned as a document and the
  // check still sees the complete response.
  if (auto s = statusCodeToError(*rctx, *response); !s) return Fail(s.error());

  FetchedDocument out;
  out.Bytes = std::move(response->body);
  for (const auto& [name, value] : response->header.Fields()) {
    // Canonical form makes the prefix test independent of how the header was spelled:
    // "NVTA-VERSION" also ends up under "version". A name that is just the prefix gives an empty
    // key.
    std::string canonical = CanonicalHeaderKey(name);
    if (!canonical.starts_with(kServiceHeaderPrefix)) continue;
    // The first value of a header wins.
    out.Headers.try_emplace(strings::ToLowerAscii(std::string_view(canonical).substr(kServiceHeaderPrefix.size())),
                            value);
  }
  return out;
}

// Resolves a link by requesting it without following the redirect and taking the "file" query
// value of the Location header. A link that turns out not to be a short link comes back unchanged,
// so callers may pass any document link.
Result<std::string> defaultClient::TryResolveShortenedURL(const Context& ctx, std::string_view short_link) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  // The no-redirect client sends the configured Authorization only to the service's own bases,
  // never to the host of a link.
  auto response = NV_TRY(noRedirectClient->Do(calls::NewRequest(rctx, "GET", calls::WithoutFragment(short_link))));

  std::string location = response.header.Get("Location");
  // Without a Location, a status such as 200 or 403 means there is nothing to resolve. 404 and 500
  // upwards are excluded, so they go on to statusCodeToError.
  if (location.empty() && response.status < 500 && response.status != 404) return std::string(short_link);
  if (auto s = statusCodeToError(rctx, response); !s) return Fail(s.error());

  auto target = NV_TRY(urls::ParseURL(location));
  std::string file = target.Query().Get("file");
  if (file.empty()) return std::string(short_link);

  auto resolved = urls::ParseURL(file);
  if (!resolved) {
    // The short link may carry a document key: the text names it only digested.
    return Fail(Err::Wrapped(
        fmt::format("Shortened URL {} resolved to an invalid URL {}: {}",
                    logs::Quote(urls::DigestedFragmentURL(short_link)), logs::Quote(file), resolved.error().Text()),
        resolved.error()));
  }
  // A document key in the short link's fragment reaches the resolved link.
  if (resolved->fragment.empty()) {
    // A fragment already present in the resolved link wins. Otherwise both forms are copied as a
    // pair, so that they describe the same text: a short link ending in "#k1" makes the result end
    // in "#k1". A short link that does not parse adds nothing and is no error.
    if (auto original = urls::ParseURL(short_link)) {
      resolved->fragment = original->fragment;
      resolved->raw_fragment = original->raw_fragment;
    }
  }
  return resolved->String();
}

Result<bool> defaultClient::ShortenerExists(const Context& ctx, std::string_view id) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  // A request that gets no answer returns an error, not true. statusCodeToError is not used
  // because 404 is an ordinary answer here, meaning the id is free.
  auto response = NV_TRY(client->Do(calls::NewRequest(rctx, "GET", baseURL + "/shortener/" + calls::Segment(id))));
  // Every answer but 404 counts as taken, server errors included.
  return response.status != 404;
}

}  // namespace norvanta::api
