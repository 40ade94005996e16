#pragma once
// Whether a document takes the PAdES road: the service signs the PDF itself instead of
// registering its hash. Preparing and registering both decide by it.
#include <string_view>

#include "platform/api/account.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

// True exactly when the scope is "sign" (case-sensitive) and the account's "esigning" feature
// has "pades_sign" true.
bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user);

}  // namespace norvanta::operations
