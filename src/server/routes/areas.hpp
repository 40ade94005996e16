#pragma once
// The route handlers of each area of the Local API, added to the handler set by the names the
// route table gives them. One function per area; its handlers live in routes/<area>.cpp.
#include <memory>

#include "server/routes.hpp"

namespace norvanta::server {

class ServiceFactory;

// POST /request/evidence.
void AddEvidenceRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// POST /register, POST /sign, POST /retract.
void AddDocumentRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// POST /prepare, POST /seal.
void AddPreparationRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// POST /verify, POST /revoke, GET /download, POST /delete-access, GET /generate-keys.
void AddVerificationRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

}  // namespace norvanta::server
