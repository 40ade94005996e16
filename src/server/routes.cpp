/*
 * Joins two constant route tables to handlers looked up by name. NewHandlerSet lets each area put
 * its handlers into one map, RouteTable picks the rows in force, and RegisterRoutes checks every
 * row's name against the map before it adds the first to the router. A new route therefore needs a
 * row here and a handler stored under the same name by an area.
 */
#include "server/routes.hpp"

#include <string_view>

#include <fmt/core.h>

#include "server/routes/areas.hpp"

namespace norvanta::server {

namespace {

// Rows may share a handler, as "/request" and "/request/create" do. Row order does not decide
// between a fixed segment and a parameter: for GET /signing-process/list the router prefers "list"
// to ":id", so getSigningProcess does not receive "list" as an id.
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

// A row can hold several parameters: /ePrescription/cancel/7/event/9 gives "id" 7 and "eventID" 9.
constexpr RouteEntry kPrescriptionRoutes[] = {
    {"POST", "/ePrescription/create", "eRxSign"},
    {"POST", "/ePrescription/verify", "eRxVerify"},
    {"POST", "/ePrescription/revoke/:id", "eRxRevoke"},
    {"POST", "/ePrescription/lock/:id", "eRxLock"},
    {"POST", "/ePrescription/unlock/:id", "eRxUnlock"},
    {"POST", "/ePrescription/cancel/:id/event/:eventID", "eRxCancel"},
    {"POST", "/ePrescription/dispense/:id", "eRxDispense"},
};

}  // namespace

std::vector<RouteEntry> RouteTable(bool eprescription_enabled) {
  // The copied entries are views of string literals, so they stay valid after the vector is gone.
  std::vector<RouteEntry> table(std::begin(kRouteTable), std::end(kRouteTable));
  if (eprescription_enabled) table.insert(table.end(), std::begin(kPrescriptionRoutes), std::end(kPrescriptionRoutes));
  return table;
}

HandlerSet NewHandlerSet(const std::shared_ptr<const ServiceFactory>& services) {
  HandlerSet handlers;
  // Without a factory the set stays empty, and RegisterRoutes then fails on the first row, GET
  // /health.
  if (!services) return handlers;
  AddEvidenceRoutes(handlers, services);
  AddDocumentRoutes(handlers, services);
  AddPreparationRoutes(handlers, services);
  AddVerificationRoutes(handlers, services);
  AddRequestRoutes(handlers, services);
  AddRequestAdminRoutes(handlers, services);
  AddAccountRoutes(handlers, services);
  AddSigningProcessRoutes(handlers, services);
  // Added whether or not prescriptions are switched on; without their rows in the table these
  // handlers are simply not routed.
  AddPrescriptionRoutes(handlers, services);
  return handlers;
}

Status RegisterRoutes(Router& router, bool eprescription_enabled, const HandlerSet& handlers) {
  const std::vector<RouteEntry> table = RouteTable(eprescription_enabled);
  // Every route is served by its own handler: a route without one stops the server before it
  // listens.
  for (const RouteEntry& route : table) {
    if (!handlers.contains(route.handler)) {
      return Fail(fmt::format("the route {} {} has no handler {}", route.method, route.pattern, route.handler));
    }
  }
  for (const RouteEntry& route : table) {
    // The lookup cannot miss, since the loop above has checked every name. The handler is copied,
    // which lets one entry of the set serve several rows.
    router.Add(std::string(route.method), std::string(route.pattern), handlers.find(route.handler)->second);
  }
  return {};
}

}  // namespace norvanta::server
