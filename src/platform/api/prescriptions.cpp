// Electronic prescriptions: keys, signing, detail and the changes that carry the version in
// If-Match.
#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::api {

namespace {

// Sends a change whose answer is not read; `body`, when given, goes as JSON.
Status SendChange(const Context& ctx, const http::Client& client, std::string url, std::string_view version,
                  const std::optional<json::Json>& body) {
  // The request is built and sent on the renewed context, so this comes first; if it fails,
  // nothing is sent.
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  http::Request req;
  if (body) {
    // Building a request with a JSON body can fail, and that ends the call here. Without a body
    // the POST goes out with none at all.
    auto r = NV_TRY(calls::NewJsonRequest(rctx, "POST", std::move(url), *body));
    req = std::move(r);
  } else {
    req = calls::NewRequest(rctx, "POST", std::move(url));
  }
  // Set after the branches, because each of them assigns the whole request and would discard a
  // header set earlier. Under HTTP's rules for If-Match, the server applies the change only while
  // the version given is still the current one.
  req.header.Set("If-Match", version);
  // Only a failure matters here; the answer itself is dropped.
  NV_TRY(calls::Exchange(rctx, client, std::move(req)));
  return {};
}

// A GET that asks for JSON ("Accept: application/json").
Result<http::Response> GetJson(const Context& ctx, const http::Client& client, std::string url) {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  http::Request req = calls::NewRequest(rctx, "GET", std::move(url));
  req.header.Set("Accept", "application/json");
  return calls::Exchange(rctx, client, std::move(req));
}

}  // namespace

Result<std::vector<PublicKey>> defaultClient::FetchERxKeys(const Context& ctx, std::string_view) const {
  return calls::GetRecords<PublicKey>(ctx, *client, baseURL + "/eprescription/keys", "PublicKey");
}

Result<std::vector<std::string>> defaultClient::FetchERxRootSigningCertificate(const Context& ctx) const {
  auto response = NV_TRY(GetJson(ctx, *client, baseURL + "/eprescription/.well-known/event-signing-root-keys.json"));

  std::vector<std::string> keys;
  // The lambda is called on the spot so that a failure inside it, including an early return from
  // NV_TRY, lands in decoded and gets the common prefix below. Written straight into the method,
  // NV_TRY would return the bare error to the caller.
  auto decoded = [&]() -> Status {
    // Being static, the shape is built on the first call and shared by later ones. It describes an
    // object whose "data" is a list of scalars.
    static const json::Shape root_keys = json::Shape::Record({{"data", &json::ScalarListShape}});
    auto v = NV_TRY(json::DecodeShaped(response.body, root_keys, json::Extent::kFirstValue, memory::AllowanceOf(ctx)));
    json::FieldReader r(v, "RootSigningKeys");
    // The keys are filled before Done gives its verdict, so they may be used only after decoded
    // has been checked.
    r.Texts("data", keys);
    return r.Done();
  }();
  if (!decoded) return Fail(Err::Wrap("could not JSON-decode response body", decoded.error()));
  // An empty list counts as a failure, so a successful result holds at least one key.
  if (keys.empty()) return Fail("received empty response for root sigining certificate");
  return keys;
}

Result<PrescriptionDetail> defaultClient::FetchPrescriptionDetail(const Context& ctx,
                                                                  std::string_view prescription_id) const {
  // The detail is read from destinationURL, unlike the keys and the signing call, which use
  // baseURL.
  auto response = NV_TRY(GetJson(ctx, *client, destinationURL + "/eprescription/" + calls::Segment(prescription_id)));
  return json::DecodeRecord<PrescriptionDetail>(response.body, memory::AllowanceOf(ctx));
}

Result<PrescriptionSignature> defaultClient::SignERx(const Context& ctx, std::string_view, std::string_view hash,
                                                     std::string_view prescription_id) const {
  // The caller supplies the hash; nothing is computed here. A hash "ab12" is sent as an object
  // with "hash" set to "ab12", and the signature is read from the answer.
  SignRequestRepresentation body{std::string(hash)};
  auto response = NV_TRY(calls::SendJson(
      ctx, *client, "POST", baseURL + "/eprescription/sign/" + calls::Segment(prescription_id), ToJson(body),
      /*newline=*/true));
  return json::DecodeRecord<PrescriptionSignature>(response.body, memory::AllowanceOf(ctx));
}

Status defaultClient::CancelERx(const Context& ctx, std::string_view version, std::string_view prescription_id,
                                std::string_view event_id, bool main) const {
  // Both bases are members of the client, so a reference is enough. With prescription 12 and event
  // 7 the path ends in "/cancel/12/event/7", and the request carries no body because the path says
  // it all.
  const std::string& base = main ? baseURL : jevBaseURL;
  return SendChange(
      ctx, *client,
      base + "/eprescription/cancel/" + calls::Segment(prescription_id) + "/event/" + calls::Segment(event_id), version,
      std::nullopt);
}

Status defaultClient::RevokeERx(const Context& ctx, std::string_view, std::string_view prescription_id,
                                std::string_view version, bool main) const {
  // Takes the steps of SendChange one by one, so that each failure is logged at its own stage.
  // This first one is logged on ctx, since there is no renewed context yet.
  auto rctx = calls::RenewTrace(ctx);
  if (!rctx) {
    logs::Error(ctx, "Could not update trace context", {{"error", rctx.error()}});
    return Fail(rctx.error());
  }
  const std::string& base = main ? baseURL : jevBaseURL;
  std::string url = base + "/eprescription/revoke/" + calls::Segment(prescription_id);
  // Parsed only as a test: a malformed URL is logged and returned before a request is made, and
  // the parsed form is not used further.
  if (auto parsed = urls::ParseRequestUrl(url); !parsed) {
    logs::Error(*rctx, "Could not construct HTTP request", {{"error", parsed.error()}});
    return Fail(parsed.error());
  }
  http::Request req = calls::NewRequest(*rctx, "POST", std::move(url));
  req.header.Set("If-Match", version);
  auto response = client->Do(std::move(req));
  if (!response) {
    logs::Error(*rctx, "Could not read HTTP response body", {{"error", response.error()}});
    return Fail(response.error());
  }
  // Having a response only means that the exchange took place; its status may still stand for a
  // failure, which is turned into an error here.
  if (auto s = statusCodeToError(*rctx, *response); !s) return Fail(s.error());
  return {};
}

Status defaultClient::DispenseERx(const Context& ctx, std::string_view, std::string_view prescription_id,
                                  std::string_view version, const std::optional<Dispenses>& dispenses,
                                  bool force) const {
  std::optional<json::Json> body;
  // Absent and empty differ: an empty list still counts as given and is sent as a JSON body, while
  // nullopt sends none.
  if (dispenses) body = json::WriteArray(*dispenses);
  // The force parameter is always written out, as "?force=true" or "?force=false". The brackets
  // around the choice are needed because + binds tighter than the conditional operator.
  return SendChange(ctx, *client,
                    jevBaseURL + "/eprescription/dispense/" + calls::Segment(prescription_id) +
                        "?force=" + (force ? "true" : "false"),
                    version, body);
}

Status defaultClient::LockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                              std::string_view reason) const {
  // A braced list of one name and value pair becomes a JSON object, so the reason "lost" is sent
  // under the key "reason". An empty reason is sent too, as an empty text.
  json::Json body = {{"reason", std::string(reason)}};
  return SendChange(ctx, *client, jevBaseURL + "/eprescription/lock/" + calls::Segment(prescription_id), version, body);
}

Status defaultClient::UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view version,
                                std::string_view reason) const {
  // Has the same body and version handling as LockERx; only the path tells the two changes apart.
  json::Json body = {{"reason", std::string(reason)}};
  return SendChange(ctx, *client, jevBaseURL + "/eprescription/unlock/" + calls::Segment(prescription_id), version,
                    body);
}

}  // namespace norvanta::api
