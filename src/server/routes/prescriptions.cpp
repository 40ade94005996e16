// Electronic prescriptions: signing, verification, revocation, locking, event cancellation and
// dispensing. The caller chooses how its prescription calls are authenticated by a prefix of
// its bearer token.
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/error.hpp"
#include "platform/json/body.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/number_text.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/http_error.hpp"
#include "server/media_type.hpp"
#include "server/query_flags.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

using Services = std::shared_ptr<const ServiceFactory>;

// Verification, revocation and event cancellation pass the target on to the Service. Signing,
// locking, unlocking and dispensing receive it too, but ignore it.
constexpr api::ERxAuthTarget kMainTarget = 0;
constexpr api::ERxAuthTarget kPartnerTarget = 1;

struct ERxAuth {
  std::string Authorization;
  api::ERxAuthTarget Target = kMainTarget;
};

// The bearer-prefix rule. A two-part bearer value whose token starts with "epdg:" or "qax:"
// loses the prefix ("qax:" also selects the partner network's base); "oauth:" and other tokens
// stay as sent. Any other value (an API key, another scheme) is kept as it is, so that a
// caller's own credential is never replaced by the server's; an absent value stays absent.
ERxAuth eRxAuthMethodFromAuthHeader(const Context& ctx, const std::string& authorization) {
  // Splits at every single blank and keeps empty parts. "Bearer abc" gives two parts, but with two
  // blanks between the words it gives three, and the value is then left as sent. An empty value
  // gives one empty part. The views point into authorization, so they are valid only during this
  // call.
  std::vector<std::string_view> parts;
  std::string_view rest = authorization;
  for (;;) {
    const auto space = rest.find(' ');
    // When no blank is left, space is npos and substr takes the whole remainder. The last part is
    // therefore stored before the loop ends.
    parts.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (parts.size() != 2) return {authorization, kMainTarget};
  std::string scheme(parts[0]);
  // The scheme is compared without regard to case, so "BEARER" matches as well. The cast to
  // unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer") return {authorization, kMainTarget};
  const std::string_view token = parts[1];
  // The token prefix, unlike the scheme, must match in lower case. "Bearer epdg:abc" becomes
  // "Bearer abc", where 5 is the length of the prefix.
  if (token.starts_with("epdg:")) {
    logs::Info(ctx, "Using EPDG authentication");
    return {"Bearer " + std::string(token.substr(5)), kMainTarget};
  }
  // This branch differs from the final return only by its log entry. The prefix remains part of
  // the token that is sent on.
  if (token.starts_with("oauth:")) {
    logs::Info(ctx, "Using OAUTH authentication");
    return {authorization, kMainTarget};
  }
  // The only branch that leaves the main target: "Bearer qax:abc" becomes "Bearer abc" with
  // kPartnerTarget, cutting 4 characters.
  if (token.starts_with("qax:")) {
    logs::Info(ctx, "Using QAX authentication");
    return {"Bearer " + std::string(token.substr(4)), kPartnerTarget};
  }
  return {authorization, kMainTarget};
}

// Applies the rule to the request's Authorization header and gives the target.
api::ERxAuthTarget handleERxAuthHeaders(Request& request) {
  ERxAuth auth = eRxAuthMethodFromAuthHeader(request.context(), request.Header("Authorization"));
  // An empty value removes the header instead of setting it to an empty string, so later code sees
  // it as absent.
  if (auth.Authorization.empty()) {
    request.Headers().Del("Authorization");
  } else {
    request.Headers().Set("Authorization", auth.Authorization);
  }
  return auth.Target;
}

using PrescriptionCall = std::function<Status(const operations::Service&, Request&, Response&, api::ERxAuthTarget)>;

// Rewrites the authentication, builds the request's Service and runs the call.
Handler PrescriptionRoute(Services services, PrescriptionCall call) {
  return [services = std::move(services), call = std::move(call)](Request& request, Response& response) -> Status {
    // Must come before getCmdService, which is given the same request and would otherwise see the
    // header with its prefix still in place.
    const api::ERxAuthTarget target = handleERxAuthHeaders(request);
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    // The Service belongs to this one request and is lent to the call, so a call must not keep a
    // reference to it after returning.
    return call(*service, request, response, target);
  };
}

// Shared ending of the calls that have no result to show: an error becomes a 500, success an empty
// 200.
Status AnswerDone(const Request& request, Response& response, const Status& done) {
  if (!done) return errorResponse(request, response, 500, done.error());
  return Empty(response, 200);
}

Status eRxSign(const operations::Service& service, Request& request, Response& response, api::ERxAuthTarget) {
  std::string format = request.QueryParam("output-format");
  if (format.empty()) format = "qrcode";
  int size = 0;
  // A missing size is passed on as 0, while a value that does not parse is refused with 400 before
  // the body is read. "size=200" gives 200 and "size=abc" is refused.
  if (const std::string raw = request.QueryParam("size"); !raw.empty()) {
    auto parsed = strings::ParseWhole<int>(raw);
    if (!parsed) {
      return errorResponse(request, response, 400,
                           errors::Error{errors::codes::kUnknownError, "unable to parse size",
                                         tracing::GetTraceContext(request.context()), parsed.error()});
    }
    size = *parsed;
  }
  // A failed read is returned as an error for the caller of the handler to deal with, not answered
  // here.
  auto body = NV_TRY(request.ReadAll());
  std::istringstream input(std::move(body));
  auto signed_erx = service.SignERx(request.context(), input, format, size, "");
  if (!signed_erx) {
    // An already existing prescription is told apart by its error code, not its text, and answered
    // as a conflict. Every other failure is a 500.
    const bool exists = errors::GetErrorCode(signed_erx.error()) == "prescription_already_exists";
    return errorResponse(request, response, exists ? 409 : 500, signed_erx.error());
  }
  // Only "data" wraps the result in JSON. Other formats, including the default "qrcode", are sent
  // as raw bytes.
  if (format == "data") {
    nlohmann::ordered_json answer;
    answer["SignedPrescriptionData"] = *signed_erx;
    return Json(request, response, 200, answer);
  }
  return Bytes(response, 200, "application/octet-stream", *signed_erx);
}

// The target chosen by the token prefix is used here. A failed verification call is a 500,
// whatever its cause.
Status eRxVerify(const operations::Service& service, Request& request, Response& response, api::ERxAuthTarget target) {
  auto body = NV_TRY(request.ReadAll());
  std::istringstream input(std::move(body));
  auto result = service.VerifyERx(request.context(), input, target);
  if (!result) return errorResponse(request, response, 500, result.error());
  return Json(request, response, 200, operations::erx::ToJson(*result));
}

// The dispenses of the body: none without a body, else a JSON array sent as
// "application/json".
Result<std::optional<api::Dispenses>> BindDispenses(Request& request) {
  // A declared length of zero settles the matter without reading anything or looking at the
  // content type.
  if (request.ContentLength() && *request.ContentLength() == 0) return std::optional<api::Dispenses>();
  auto body = NV_TRY(request.ReadAll());
  // Without a declared length, only reading can show that there is no body. A body that is empty
  // although a length was declared is not treated as absent and goes on to the checks below.
  if (body.empty() && !request.ContentLength()) return std::optional<api::Dispenses>();
  auto media = ParseMediaType(request.Header("Content-Type"));
  if (!media || media->Type != "application/json") return Fail(NewHttpError(415));
  auto list = NV_TRY(json::DecodeRecords<api::Dispense>(body, "Dispense"));
  // An optional that holds a list, even an empty one, differs from the empty optional returned
  // above, and DispenseERx receives that difference.
  return std::optional<api::Dispenses>(std::move(list));
}

Status eRxDispense(const operations::Service& service, Request& request, Response& response, api::ERxAuthTarget) {
  const std::string id = request.Param("id");
  const bool force = QueryExactlyTrue(request, "force");
  auto dispenses = BindDispenses(request);
  if (!dispenses) {
    // Only a body that is too large keeps its own status. Other binding failures, the 415 for a
    // wrong content type among them, are logged with the prescription id and answered with 400.
    if (IsHttpError(dispenses.error()) && errors::As<HttpError>(dispenses.error())->Status == 413) {
      return Fail(dispenses.error());
    }
    logs::Error(request.context(), "Unable to parse dispenses, prescription",
                {{"eprescription_id", id}, {"error", dispenses.error()}});
    return errorResponse(request, response, 400, dispenses.error());
  }
  return AnswerDone(request, response, service.DispenseERx(request.context(), id, *dispenses, force));
}

}  // namespace

// Each handler goes through PrescriptionRoute, so the token rule applies to all of them. A handler
// added without it would pass the prefix on to the Service.
void AddPrescriptionRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["eRxSign"] = PrescriptionRoute(services, eRxSign);
  handlers["eRxVerify"] = PrescriptionRoute(services, eRxVerify);
  handlers["eRxRevoke"] = PrescriptionRoute(
      services, [](const operations::Service& s, Request& request, Response& response, api::ERxAuthTarget target) {
        return AnswerDone(request, response, s.RevokeERx(request.context(), request.Param("id"), target));
      });
  // Locking and unlocking reach the service: success is answered only for a change it made.
  handlers["eRxLock"] = PrescriptionRoute(
      services, [](const operations::Service& s, Request& request, Response& response, api::ERxAuthTarget) {
        return AnswerDone(request, response,
                          s.LockERx(request.context(), request.Param("id"), request.QueryParam("reason")));
      });
  // As with locking, the reason comes from the query and is passed on unchecked, so a missing one
  // arrives as an empty string.
  handlers["eRxUnlock"] = PrescriptionRoute(
      services, [](const operations::Service& s, Request& request, Response& response, api::ERxAuthTarget) {
        return AnswerDone(request, response,
                          s.UnlockERx(request.context(), request.Param("id"), request.QueryParam("reason")));
      });
  // Takes two path parameters, the prescription and the event to cancel, and passes the target on
  // as revocation does.
  handlers["eRxCancel"] = PrescriptionRoute(
      services, [](const operations::Service& s, Request& request, Response& response, api::ERxAuthTarget target) {
        return AnswerDone(request, response,
                          s.CancelERx(request.context(), request.Param("id"), request.Param("eventID"), target));
      });
  handlers["eRxDispense"] = PrescriptionRoute(services, eRxDispense);
}

}  // namespace norvanta::server
