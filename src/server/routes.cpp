#include "server/routes.hpp"

#include <string_view>

#include <fmt/core.h>

#include "server/routes/areas.hpp"

namespace norvanta::server {

namespace {

struct RouteEntry {
  std::string_view method;
  std::string_view pattern;
  std::string_view handler;  // the name of the handler that serves the route
};

constexpr RouteEntry kRouteTable[] = {
    {"GET", "/health", "health"},
    {"GET", "/ping", "ping"},
    {"POST", "/prepare", "prepare"},
    {"POST", "/sign", "signApi"},
    {"POST", "/identity/create", "identityCreateApi"},
    {"GET", "/identity/:id/status", "identityStatusApi"},
    {"POST", "/retract", "retractApi"},
    {"POST", "/register", "registerApi"},
    {"POST", "/seal", "seal"},
    {"POST", "/verify", "verify"},
    {"POST", "/revoke", "revoke"},
    {"GET", "/download", "download"},
    {"POST", "/delete-access", "deleteAccess"},
    {"GET", "/user", "user"},
    {"POST", "/request", "createSignatureRequest"},
    {"GET", "/request/status", "getSignatureRequest"},
    {"POST", "/request/create", "createSignatureRequest"},
    {"POST", "/request/edit", "editSignatureRequest"},
    {"POST", "/request/cancel", "cancelSignatureRequest"},
    {"POST", "/request/cancel/all", "cancelAllSignatureRequest"},
    {"POST", "/request/decline/confirm", "confirmDeclineSignatureRequest"},
    {"POST", "/request/remind", "remindSignatureRequest"},
    {"POST", "/request/list", "listSignatureRequest"},
    {"POST", "/request/file/add", "addFileToRequest"},
    {"GET", "/request/file/status", "signatureRequestFileStatus"},
    {"POST", "/request/evidence", "evidenceSignatureRequest"},
    {"GET", "/qes/check", "qesCheck"},
    {"GET", "/generate-keys", "generateKeys"},
    {"POST", "/signing-process/create", "createSigningProcess"},
    {"GET", "/signing-process/list", "listSigningProcesses"},
    {"GET", "/signing-process/:id", "getSigningProcess"},
    {"POST", "/signing-process/:id/cancel", "cancelSigningProcess"},
    {"GET", "/org/process-reminder", "getOrgProcessReminder"},
    {"POST", "/org/process-reminder", "setOrgProcessReminder"},
};

constexpr RouteEntry kPrescriptionRoutes[] = {
    {"POST", "/ePrescription/create", "eRxSign"},
    {"POST", "/ePrescription/verify", "eRxVerify"},
    {"POST", "/ePrescription/revoke/:id", "eRxRevoke"},
    {"POST", "/ePrescription/lock/:id", "eRxLock"},
    {"POST", "/ePrescription/unlock/:id", "eRxUnlock"},
    {"POST", "/ePrescription/cancel/:id/event/:eventID", "eRxCancel"},
    {"POST", "/ePrescription/dispense/:id", "eRxDispense"},
};

// The handler of a route whose operation is not built yet: it answers nothing, so the request
// gets the framework's 500.
Handler NotBuiltYet(std::string_view name) {
  return [message = fmt::format("{}: not built yet", name)](Request&, Response&) -> Status { return Fail(message); };
}

void RegisterTable(Router& router, const auto& table, const HandlerSet& handlers) {
  for (const RouteEntry& route : table) {
    auto found = handlers.find(route.handler);
    router.Add(std::string(route.method), std::string(route.pattern),
               found != handlers.end() ? found->second : NotBuiltYet(route.handler));
  }
}

}  // namespace

HandlerSet NewHandlerSet(const std::shared_ptr<const ServiceFactory>& services) {
  HandlerSet handlers;
  if (!services) return handlers;
  AddEvidenceRoutes(handlers, services);
  AddDocumentRoutes(handlers, services);
  AddPreparationRoutes(handlers, services);
  AddVerificationRoutes(handlers, services);
  AddRequestRoutes(handlers, services);
  AddRequestAdminRoutes(handlers, services);
  AddAccountRoutes(handlers, services);
  AddSigningProcessRoutes(handlers, services);
  AddPrescriptionRoutes(handlers, services);
  return handlers;
}

void RegisterRoutes(Router& router, bool eprescription_enabled, const HandlerSet& handlers) {
  RegisterTable(router, kRouteTable, handlers);
  if (eprescription_enabled) RegisterTable(router, kPrescriptionRoutes, handlers);
}

}  // namespace norvanta::server
