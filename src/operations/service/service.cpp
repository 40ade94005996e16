/*
 * Keeps the user source apart from the shared parts, so it can be swapped on a copy without
 * touching the original.
 */
#include "operations/service/service.hpp"

namespace norvanta::operations {

Service Service::WithUserClient(std::shared_ptr<const api::UserClient> user_client) const {
  Service copy = *this;
  copy.user_client_ = std::move(user_client);
  return copy;
}

std::shared_ptr<const api::UserClient> Service::userSource() const {
  // A null user client counts as none given, so the API client answers.
  if (user_client_) return user_client_;
  return parts_.apiClient;
}

Service NewCmdService(ServiceParts parts) {
  Service s;
  s.parts_ = std::move(parts);
  return s;
}

}  // namespace norvanta::operations
