#pragma once
// The Local API's route table, registered in its fixed order; the "/ePrescription" routes only
// when prescriptions are switched on. Each route names its handler; the handlers come by name
// from the areas under server/routes, and a route whose handler no area gives stops the server
// at start-up.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/router.hpp"

namespace norvanta::server {

class ServiceFactory;

// Handlers by the name the route table gives them.
using HandlerSet = std::map<std::string, Handler, std::less<>>;

// The handlers of every area, over the factory of the requests' clients and Services.
HandlerSet NewHandlerSet(const std::shared_ptr<const ServiceFactory>& services);

// One route of the table.
struct RouteEntry {
  std::string_view method;
  std::string_view pattern;
  std::string_view handler;  // the name of the handler that serves the route
};

// The routes in their order; the prescription routes last, when switched on.
std::vector<RouteEntry> RouteTable(bool eprescription_enabled);

// Adds the table's routes with their handlers; "the route <METHOD> <pattern> has no handler
// <name>" (and nothing added) when `handlers` lacks one.
Status RegisterRoutes(Router& router, bool eprescription_enabled, const HandlerSet& handlers);

}  // namespace norvanta::server
