/*
 * Hands out the server's Authorization value and renews it in the calling thread once it is due.
 * Current answers from state_ under mu_ when it can; otherwise it passes through renewing_ to
 * Renew, which either adopts the login it reads or sets a pause. mu_ is released before the
 * renewal starts, so other callers can still read the value meanwhile, and where both locks are
 * held, renewing_ was taken first.
 */
#include "server/server_login.hpp"

#include <algorithm>
#include <utility>

#include "platform/logs/logger.hpp"

namespace norvanta::server {

ServerLogin::ServerLogin(std::string file, std::string authorization, credentials::TimePoint expires_at,
                         std::string tenant, std::string keycloak_url, std::string api_url, credentials::Now now)
    : file_(std::move(file)),
      tenant_(std::move(tenant)),
      keycloak_url_(std::move(keycloak_url)),
      api_url_(std::move(api_url)),
      now_(std::move(now)) {
  Adopt(state_, std::move(authorization), expires_at, now_());
  // Adopt has counted one; back to 0, the generation ServiceFactory::New gives its first clients,
  // so that they are not rebuilt without a renewal.
  state_.value.generation = 0;
}

void ServerLogin::Adopt(State& state, std::string authorization, credentials::TimePoint expires_at,
                        credentials::TimePoint now) {
  const auto life = expires_at > now ? expires_at - now : credentials::TimePoint::duration::zero();
  // A token with 20 minutes left gets 60 s (a quarter would be 5 minutes), one with 2 minutes left
  // gets 30 s. An expired one gets zero and is due at once.
  const auto margin = std::min<credentials::TimePoint::duration>(life / 4, kLongestMargin);
  state.value.authorization = std::move(authorization);
  ++state.value.generation;
  state.expires_at = expires_at;
  state.due = expires_at - margin;
  state.retry_after = {};
  state.warned = false;
}

bool ServerLogin::Due(const State& state, credentials::TimePoint now) const {
  return now >= state.due && now >= state.retry_after;
}

ServerLogin::Value ServerLogin::Current() {
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    if (!Due(state_, now)) return state_.value;
  }
  std::unique_lock renewing(renewing_, std::try_to_lock);
  if (!renewing.owns_lock()) {
    {
      std::lock_guard lock(mu_);
      if (now_() < state_.expires_at) return state_.value;  // still valid: no need to wait
    }
    renewing.lock();
  }
  Renew();
  std::lock_guard lock(mu_);
  return state_.value;
}

void ServerLogin::Renew() {
  credentials::TimePoint::duration margin{};
  {
    std::lock_guard lock(mu_);
    if (!Due(state_, now_())) return;  // renewed by the caller before
    margin = state_.expires_at - state_.due;
  }
  // Not the caller's context: the renewal serves every caller, whoever leaves meanwhile.
  auto renewal = credentials::RenewCredential(Context(), file_, margin, now_);
  Err failure;
  // The order matters: each test relies on the ones before it to have ruled out a missing result
  // or a missing login.
  if (!renewal) {
    failure = renewal.error();
  } else if (!renewal->login) {
    failure = Err::New("the saved login was removed");
  } else if (renewal->login->Tenant != tenant_ ||
             credentials::FitOf(*renewal->login, keycloak_url_, api_url_) != credentials::LoginFit::kFits) {
    failure = Err::New("the saved login is now one for another tenant or service");
  } else if (!renewal->refreshed && !(now_() < renewal->login->ExpiresAt)) {
    failure = Err::New("the saved login expired and has no refresh token");
  }
  const Context log_ctx;
  if (failure) {
    bool warn = false;
    {
      std::lock_guard lock(mu_);
      // Until then Due is false even for an expired token, so callers get the old value without
      // entering Renew.
      state_.retry_after = now_() + kRetryPause;
      warn = !std::exchange(state_.warned, true);
    }
    if (warn) {
      logs::Warn(log_ctx, "The server's saved login could not be renewed; run 'norvanta login' to re-authenticate",
                 {{"error", failure}});
    }
    return;
  }
  if (renewal->unsaved) {
    logs::Warn(log_ctx, "The server's renewed login could not be saved", {{"error", renewal->unsaved}});
  }
  {
    std::lock_guard lock(mu_);
    // The raised generation is what makes ServiceFactory::Startup build new clients.
    Adopt(state_, "Bearer " + renewal->login->AccessToken, renewal->login->ExpiresAt, now_());
  }
  logs::Info(log_ctx, "The server's saved login was renewed",
             {{"refreshed", renewal->refreshed}, {"expires_at", logs::Value::Time(renewal->login->ExpiresAt)}});
}

}  // namespace norvanta::server
