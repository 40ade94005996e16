/*
 * Plays the token endpoint of an identity server and the bearer check of an API as routes of one
 * FakeService. Grant and the refresh route both create pairs through State::Issue, and the routes
 * added by Guard look up the access tokens it recorded. They share one State under one mutex,
 * which the routes keep alive by shared_ptr. Hold parks refresh requests inside their route until
 * Release.
 */
#include "fake/token_issuer.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace norvanta::fake {

using Clock = std::chrono::steady_clock;

struct TokenIssuer::State {
  std::chrono::seconds lifetime;
  std::chrono::seconds grace;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int serial = 0;
  std::map<std::string, Clock::time_point, std::less<>> access;  // token: accepted until
  std::map<std::string, bool, std::less<>> refresh;              // token: spent
  int refreshed = 0;
  int refused = 0;
  bool holding = false;
  int held = 0;

  // Call with mu held. With a lifetime of 60 s and a grace of 30 s the token is accepted for 90 s,
  // while the endpoint announces 60. time_point::min() lies before any now(), so an expired token
  // is refused from the start.
  Pair Issue(bool expired) {
    const int n = ++serial;
    Pair pair{"access-" + std::to_string(n), "refresh-" + std::to_string(n)};
    access[pair.access_token] = expired ? Clock::time_point::min() : Clock::now() + lifetime + grace;
    refresh[pair.refresh_token] = false;
    return pair;
  }
};

namespace {

// The value of `name` in a form body (the stand-in's tokens need no decoding).
std::string FormValue(std::string_view body, std::string_view name) {
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view field = body.substr(at, end - at);
    // The character after the name must be "=", so a longer field name with the same start does
    // not match; the size check comes first to keep that index in range.
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == '=') {
      return std::string(field.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

TokenIssuer::TokenIssuer(FakeService& fake, std::string realm, std::chrono::seconds lifetime,
                         std::chrono::seconds grace)
    : fake_(fake), state_(std::make_shared<State>()) {
  state_->lifetime = lifetime;
  state_->grace = grace;
  fake.On(Base::Identity, "POST", "/realms/" + realm + "/protocol/openid-connect/token",
          [state = state_](const Request& request) {
            std::unique_lock lock(state->mu);
            if (state->holding) {
              ++state->held;
              state->cv.notify_all();
              // Waiting gives up the mutex, so Grant and Guard's routes go on answering. The token
              // is looked up only after the wait: of two held requests with the same token, one
              // gets a pair and the other is refused.
              state->cv.wait(lock, [&] { return !state->holding; });
              --state->held;
            }
            if (FormValue(request.body, "grant_type") != "refresh_token") {
              return Answer::Json(400, R"({"error":"unsupported_grant_type"})");
            }
            auto presented = state->refresh.find(FormValue(request.body, "refresh_token"));
            if (presented == state->refresh.end() || presented->second) {
              ++state->refused;
              return Answer::Json(400, R"({"error":"invalid_grant","error_description":"Token is not active"})");
            }
            presented->second = true;
            ++state->refreshed;
            const Pair pair = state->Issue(false);
            return Answer::Json(200, R"({"access_token":")" + pair.access_token + R"(","refresh_token":")" +
                                         pair.refresh_token + R"(","expires_in":)" +
                                         std::to_string(state->lifetime.count()) + R"(,"token_type":"Bearer"})");
          });
}

// A held request waits without a time limit, so without this its handler would stay blocked after
// the issuer is gone.
TokenIssuer::~TokenIssuer() { Release(); }

TokenIssuer::Pair TokenIssuer::Grant(bool expired) {
  std::lock_guard lock(state_->mu);
  return state_->Issue(expired);
}

void TokenIssuer::Guard(Base base, std::string method, std::string path, Answer answer) {
  fake_.On(base, std::move(method), std::move(path), [state = state_, answer](const Request& request) {
    const std::string authorization = request.Header("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    std::lock_guard lock(state->mu);
    if (authorization.starts_with(kBearer)) {
      auto token = state->access.find(std::string_view(authorization).substr(kBearer.size()));
      if (token != state->access.end() && Clock::now() < token->second) return answer;
    }
    return Answer::Json(401, R"({"message":"Unauthorized"})");
  });
}

int TokenIssuer::Refreshed() const {
  std::lock_guard lock(state_->mu);
  return state_->refreshed;
}

int TokenIssuer::Refused() const {
  std::lock_guard lock(state_->mu);
  return state_->refused;
}

void TokenIssuer::Hold() {
  std::lock_guard lock(state_->mu);
  state_->holding = true;
}

bool TokenIssuer::WaitHeld(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->held >= n; });
}

void TokenIssuer::Release() {
  {
    std::lock_guard lock(state_->mu);
    state_->holding = false;
  }
  // WaitHeld and the held requests wait on the same condition variable, so waking just one waiter
  // could miss the requests.
  state_->cv.notify_all();
}

}  // namespace norvanta::fake
