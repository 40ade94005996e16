#pragma once
// The account lookups shared by defaultClient and apiUserClient.
#include <string>
#include <vector>

#include "platform/api/account.hpp"
#include "platform/context/context.hpp"
#include "platform/http/client.hpp"

namespace norvanta::api::detail {

// GET /user, then the identities (GET /user/identity) with the renewed context.
Result<User> GetUser(const Context& ctx, const http::Client& client, const std::string& base_url);
// GET /user/identity.
Result<std::vector<Identity>> GetUserIdentities(const Context& ctx, const http::Client& client,
                                                const std::string& base_url);

}  // namespace norvanta::api::detail
