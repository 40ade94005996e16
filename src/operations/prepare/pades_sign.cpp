/*
 * Logs the scope and the account's PAdES feature, then says whether both call for PAdES signing;
 * scope "sign" without the feature is plain false, not an error.
 */
#include "operations/prepare/pades_sign.hpp"

#include <string>

#include "pdf/processor/prepare_params.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user) {
  const bool pades_enabled = user.Features.PAdESSignEnabled();
  logs::Debug(ctx, "Checking if PAdES sign",
              {logs::String("scope", std::string(scope)), logs::Bool("user_pades_enabled", pades_enabled)});
  return scope == pdf::processor::kScopeSign && pades_enabled;
}

}  // namespace norvanta::operations
