#pragma once
// The Local API's route table, registered in its fixed order; the "/ePrescription" routes only
// when prescriptions are switched on. Each route names its handler; the handlers come by name
// from the areas under server/routes, and a route whose handler no area gives yet fails with
// "<name>: not built yet" (the framework's 500).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/router.hpp"

namespace norvanta::server {

class ServiceFactory;

// Handlers by the name the route table gives them.
using HandlerSet = std::map<std::string, Handler, std::less<>>;

// The handlers of every area, over the factory of the requests' clients and Services.
HandlerSet NewHandlerSet(const std::shared_ptr<const ServiceFactory>& services);

void RegisterRoutes(Router& router, bool eprescription_enabled, const HandlerSet& handlers = {});

}  // namespace norvanta::server
