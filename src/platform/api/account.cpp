/*
 * Answers the default client's account, configuration, health and ping calls with GET requests
 * below its base URL. The user call joins two requests, the account and then its identities, while
 * the identities can also be asked for alone through the same helper. Health judges the status and
 * decodes the list itself, so that it can return a partly read list with its error.
 */
#include <fmt/format.h>

#include "platform/api/account_calls.hpp"
#include "platform/api/calls.hpp"
#include "platform/api/default_client.hpp"
#include "platform/errors/quoted_body.hpp"

namespace norvanta::api {

namespace detail {

Result<api::User> GetUser(const Context& ctx, const http::Client& client, const std::string& base_url) {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  // The answer's body is let go once it is read, before the identities are asked for.
  auto user = [&]() -> Result<api::User> {
    auto response = NV_TRY(calls::Exchange(rctx, client, calls::NewRequest(rctx, "GET", base_url + "/user")));
    return json::DecodeRecord<api::User>(response.body, memory::AllowanceOf(rctx));
  }();
  if (!user) return Fail(user.error());
  // A failure here fails the whole call: no user is returned without its identities.
  auto identities = NV_TRY(GetUserIdentities(rctx, client, base_url));
  // Replaces whatever identities the account's own answer held.
  user->Identities = std::move(identities);
  return user;
}

Result<std::vector<Identity>> GetUserIdentities(const Context& ctx, const http::Client& client,
                                                const std::string& base_url) {
  return calls::GetRecords<Identity>(ctx, client, base_url + "/user/identity", "Identity");
}

}  // namespace detail

Result<api::User> defaultClient::User(const Context& ctx) const { return detail::GetUser(ctx, *client, baseURL); }

Result<std::vector<Identity>> defaultClient::GetIdentities(const Context& ctx) const {
  return detail::GetUserIdentities(ctx, *client, baseURL);
}

Result<api::Config> defaultClient::Config(const Context& ctx) const {
  return calls::GetRecord<api::Config>(ctx, *client, baseURL + "/config");
}

Result<std::vector<HealthStatus>> defaultClient::Health(const Context& ctx) const {
  auto rctx = NV_TRY(calls::RenewTrace(ctx));
  auto response = NV_TRY(client->Do(calls::NewRequest(rctx, "GET", baseURL + "/health")));
  // A status of 399 is still decoded as a list; 400 and above becomes an error that quotes the
  // body.
  if (response.status < 400) {
    std::vector<HealthStatus> statuses;
    Err list_failure;
    // Failures come two ways: one returned by the decoder ends the call at once, while one left in
    // list_failure goes out together with the entries read.
    NV_TRY(json::DecodeListFrom(response.body, statuses, "HealthStatus", json::Extent::kFirstValue,
                                memory::AllowanceOf(rctx), list_failure));
    if (list_failure) return Fail(HealthDecodeError{std::move(statuses), list_failure});
    return statuses;
  }
  return Fail(fmt::format("error response from the server status: {} body: {}", response.status,
                          errors::QuotedBody(response.body)));
}

Result<std::string> defaultClient::Ping(const Context& ctx) const {
  auto response = NV_TRY(calls::Send(ctx, *client, "GET", baseURL + "/ping"));
  return std::move(response.body);
}

}  // namespace norvanta::api
