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
// POST /request and /request/create.
void AddRequestRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// Editing, cancelling, listing, status, reminders and added files of signature requests.
void AddRequestAdminRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// Health, ping, user, QES check, identities and the organisation's process reminder.
void AddAccountRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// Creating, listing, reading and cancelling signing processes.
void AddSigningProcessRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

// The electronic-prescription routes.
void AddPrescriptionRoutes(HandlerSet& handlers, const std::shared_ptr<const ServiceFactory>& services);

}  // namespace norvanta::server
