// The caller's account, the service's state, qualified identification and the organisation's
// process reminder.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors/error.hpp"
#include "platform/json/field_reader.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/strings/number_text.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/code_status.hpp"
#include "server/error_response.hpp"
#include "server/failure_log.hpp"
#include "server/http_error.hpp"
#include "server/routes/areas.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server {

namespace {

using Services = std::shared_ptr<const ServiceFactory>;

// The answer to a failed call of the service: `status` with the error's text, unless the
// service's answer did not fit the request's room for documents, which is answered as for any
// document (413, or 503 with when to come back).
Status CallFailed(Request& request, Response& response, int status, const Err& err) {
  // The refusal goes back as the handler's error instead of being written here, so `status` plays
  // no part in it.
  if (auto memory = DocumentMemoryRefusal(err)) return Fail(Err(*std::move(memory)));
  return JsonString(request, response, status, err.Text());
}

// Answers an array with one element for each status, in the client's order. The list is made an
// array up front, so that no statuses give [] and not null.
Handler health(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto client = services->getApiClient(request);
    if (!client) return JsonString(request, response, 500, client.error().Text());
    auto statuses = (*client)->Health(request.context());
    if (!statuses) return CallFailed(request, response, 500, statuses.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : *statuses) list.push_back(api::ToJson(s));
    return Json(request, response, 200, list);
  };
}

// The service's text is answered as a JSON string. Failing to get a client gives 500, as does a
// failed call that is not a memory refusal.
Handler ping(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto client = services->getApiClient(request);
    if (!client) return JsonString(request, response, 500, client.error().Text());
    auto text = (*client)->Ping(request.context());
    if (!text) return CallFailed(request, response, 500, text.error());
    return JsonString(request, response, 200, *text);
  };
}

Handler user(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    // Lets a 401 through, so that the caller can tell it from other failures; a 403 or 404, for
    // instance, becomes 500. Both the making of the client and the call itself use it.
    auto status_of = [](const Err& err) { return errors::GetStatusCodeFromError(err) == 401 ? 401 : 500; };
    auto client = services->getApiClient(request);
    if (!client) return JsonString(request, response, status_of(client.error()), client.error().Text());
    auto account = (*client)->User(request.context());
    if (!account) return CallFailed(request, response, status_of(account.error()), account.error());
    return Json(request, response, 200, api::ToJson(*account));
  };
}

Handler qesCheck(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto client = services->getApiClient(request);
    if (!client) return JsonString(request, response, 500, client.error().Text());
    api::CheckQESRequest check;
    // The number is handed on as the query gives it, with no check of its form here.
    check.PhoneNumber = request.QueryParam("mobile-number");
    auto result = (*client)->CheckQES(request.context(), check);
    if (!result) return CallFailed(request, response, 500, result.error());
    return Json(request, response, 200, api::ToJson(*result));
  };
}

// The body of an identification start; every member a text. Member names match without regard
// to case, as JSON records bind, so a caller's "Email" is not silently dropped; of two spellings
// of one member the later wins.
Status BindIdentifyRequest(std::string_view body, std::array<std::string, 6>& fields) {
  // The order is a contract with identityCreateApi, which passes f[0] to f[5] to CreateIdentity by
  // position. Moving a key here without changing that call would put its value into another
  // argument.
  static constexpr std::array<std::string_view, 6> kKeys = {"email",        "first_name",    "last_name",
                                                            "phone_number", "document_type", "jurisdiction"};
  // An empty body, like a JSON null below, succeeds and leaves the fields untouched, so the caller
  // goes on with six empty texts. No member is required at this point.
  if (body.empty()) return {};
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line turns into an error.
  auto value = nlohmann::ordered_json::parse(body, nullptr, false);
  if (value.is_discarded()) return Fail("invalid character in JSON body");
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail("json: " + json::TypeMismatch("body", "an object", value));
  for (const auto& [name, member] : value.items()) {
    const auto key = std::ranges::find_if(kKeys, [&](std::string_view k) { return strings::EqualFoldAscii(name, k); });
    // Unknown members are skipped whatever their type, and a null leaves the field as it was:
    // {"email": "a", "Email": null} keeps "a".
    if (key == kKeys.end() || member.is_null()) continue;
    if (!member.is_string()) return Fail("json: " + json::TypeMismatch(fmt::format("body.{}", *key), "a text", member));
    // The key's distance from the start of kKeys is the field's index, so "last_name" fills
    // fields[2]. A later spelling overwrites an earlier one.
    fields[static_cast<std::size_t>(key - kKeys.begin())] = member.get<std::string>();
  }
  return {};
}

Handler identityCreateApi(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    // The service comes first: when it cannot be had, the request is answered without its body
    // being read.
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    std::array<std::string, 6> f;
    auto body = request.ReadAll();
    // Returned and not answered as 400, so that a body over the size limit keeps its own status.
    // Other read errors join the binding errors below and get a warning in the log and a 400.
    if (!body && IsHttpError(body.error())) return Fail(body.error());
    Status bound = body ? BindIdentifyRequest(*body, f) : Status(Fail(body.error()));
    if (!bound) {
      logs::Warn(request.context(), "Failed to parse request", {{"error", bound.error()}});
      return errorResponse(request, response, 400, bound.error());
    }
    auto started = service->CreateIdentity(request.context(), f[0], f[1], f[2], f[3], f[4], f[5]);
    if (!started) {
      // The status follows from the error's code under this route's own mapping; identityStatusApi
      // uses a different one, so the same code need not give the same status in both.
      return errorResponse(request, response, StatusForErrorCode(started.error(), CodeMapping::IdentityCreate),
                           started.error());
    }
    logs::Info(request.context(), "Identity created", {{"id", started->ID}});
    nlohmann::ordered_json answer;
    // The link under both names the description gives it: "identification_url", as the command
    // line prints it, and "identification_uri".
    answer["id"] = started->ID;
    answer["identification_url"] = started->URL;
    answer["identification_uri"] = started->URL;
    return Json(request, response, 200, answer);
  };
}

Handler identityStatusApi(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    const std::string id = request.Param("id");
    // The router lets a parameter match an empty segment, so a path such as "/identity//status"
    // can get here with an empty id. It is refused before the service is asked.
    if (id.empty()) {
      return errorResponse(request, response, 400,
                           errors::Error{errors::codes::kMissingParameter, "Missing identity id",
                                         tracing::GetTraceContext(request.context()), Err()});
    }
    auto status = service->GetIdentityStatus(request.context(), id);
    if (!status) {
      return errorResponse(request, response, StatusForErrorCode(status.error(), CodeMapping::IdentityStatus),
                           status.error());
    }
    return Json(request, response, 200, operations::ToJson(*status));
  };
}

Handler getOrgProcessReminder(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    // The reminder belongs to an organisation, so its id is needed before the fetch. Failing to
    // resolve it answers 400 in plain text, while a failed fetch answers 500 as a JSON string.
    auto org = service->ResolveOrganizationID(request.context());
    if (!org) return Text(response, 400, org.error().Text());
    auto setting = service->GetOrgProcessReminder(request.context(), *org);
    if (!setting) {
      logs::Log(request.context(), FailureLevel(request.context(), setting.error()),
                "Failed to fetch organisation process reminder", {{"error", setting.error()}, {"org_id", *org}});
      return JsonString(request, response, 500, setting.error().Text());
    }
    // The result has two layers: the outer one tells whether the fetch worked, the inner one
    // whether a reminder is set. None set is no failure and answers 200 with {}.
    if (!setting->has_value()) return Json(request, response, 200, nlohmann::ordered_json::object());
    return Json(request, response, 200, api::ToJson(**setting));
  };
}

// The setting comes from the query alone, and all of it is parsed before the organisation is
// resolved, so an invalid parameter is answered 400 with nothing changed.
Handler setOrgProcessReminder(Services services) {
  return [services = std::move(services)](Request& request, Response& response) -> Status {
    auto service = services->getCmdService(request);
    if (!service) return handleCmdInitError(request, response, service.error());
    api::OrgReminderSetting setting;
    // The default when "enforced" is absent or empty; a caller has to pass a false value to switch
    // it off.
    setting.Enforced = true;
    if (const std::string raw = request.QueryParam("enforced"); !raw.empty()) {
      auto parsed = strings::ParseBool(raw);
      if (!parsed) return Text(response, 400, "invalid 'enforced' query parameter: " + parsed.error().Text());
      setting.Enforced = *parsed;
    }
    // Each name is paired with a pointer to its member, so one loop body parses both:
    // "interval=7&max=3" sets Intervals to 7 and Max to 3. An absent or empty parameter leaves its
    // member as constructed.
    for (auto [name, field] : {std::pair{"interval", &setting.Intervals}, std::pair{"max", &setting.Max}}) {
      const std::string raw = request.QueryParam(name);
      if (raw.empty()) continue;
      auto parsed = strings::ParseInt(raw);
      if (!parsed)
        return Text(response, 400, fmt::format("invalid '{}' query parameter: {}", name, parsed.error().Text()));
      *field = *parsed;
    }
    // Tests for presence, not for content: "message=" assigns an empty message, while a query
    // without "message" leaves the member as constructed.
    if (request.HasQueryParam("message")) setting.Message = request.QueryParam("message");
    auto org = service->ResolveOrganizationID(request.context());
    if (!org) return Text(response, 400, org.error().Text());
    if (Status set = service->SetOrgProcessReminder(request.context(), *org, setting); !set) {
      logs::Log(request.context(), FailureLevel(request.context(), set.error()),
                "Failed to set organisation process reminder", {{"error", set.error()}, {"org_id", *org}});
      return JsonString(request, response, 500, set.error().Text());
    }
    return Empty(response, 200);
  };
}

}  // namespace

// The keys must equal the handler names in the route table, or RegisterRoutes fails at start-up.
// Each handler holds its own shared pointer to the factory, which keeps the factory alive as long
// as a handler exists.
void AddAccountRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services) {
  handlers["health"] = health(services);
  handlers["ping"] = ping(services);
  handlers["user"] = user(services);
  handlers["qesCheck"] = qesCheck(services);
  handlers["identityCreateApi"] = identityCreateApi(services);
  handlers["identityStatusApi"] = identityStatusApi(services);
  handlers["getOrgProcessReminder"] = getOrgProcessReminder(services);
  handlers["setOrgProcessReminder"] = setOrgProcessReminder(services);
}

}  // namespace norvanta::server
