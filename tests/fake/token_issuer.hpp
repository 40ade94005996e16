#pragma once
// A stand-in identity provider for the saved login: the token endpoint of one realm at the
// identity base, and the API's check of the access tokens it issued. Its refresh tokens are
// single-use, as an identity server's are when it rotates them: a refresh grant spends the token
// it presents and gets a new pair; a spent or unknown token is refused with "invalid_grant".
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "fake/fake_service.hpp"

namespace norvanta::fake {

class TokenIssuer {
 public:
  // Serves POST /realms/<realm>/protocol/openid-connect/token on `fake`'s identity base; each
  // access token is announced as living `lifetime` ("expires_in") and is accepted at the API for
  // `grace` longer, so that a caller slowed down by a loaded machine is not turned away.
  TokenIssuer(FakeService& fake, std::string realm, std::chrono::seconds lifetime,
              std::chrono::seconds grace = std::chrono::seconds(0));
  // Releases what Hold() holds.
  ~TokenIssuer();
  TokenIssuer(const TokenIssuer&) = delete;
  TokenIssuer& operator=(const TokenIssuer&) = delete;

  struct Pair {
    std::string access_token;
    std::string refresh_token;
  };
  // A login as the device flow leaves it; with `expired`, its access token is no longer accepted.
  Pair Grant(bool expired = false);

  // Adds a route on `base` that answers `answer` to a request bearing an access token that is
  // accepted now, and 401 to any other.
  void Guard(Base base, std::string method, std::string path, Answer answer);

  int Refreshed() const;  // refresh grants answered with a new pair
  int Refused() const;    // refresh grants refused

  // From Hold() on, refresh grants wait unanswered until Release(). WaitHeld waits until `n` of
  // them wait; false when `timeout` passed first.
  void Hold();
  bool WaitHeld(int n, std::chrono::milliseconds timeout) const;
  void Release();

  struct State;

 private:
  FakeService& fake_;
  std::shared_ptr<State> state_;  // shared with the routes, which may outlive this object
};

}  // namespace norvanta::fake
