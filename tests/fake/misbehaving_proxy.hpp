#pragma once
// A proxy in front of a base of the fake service that sends bytes no request asked for, as
// broken servers and balancers do: it passes each request on (over a connection of its own to
// the base) and its answer back on the caller's kept-alive connection, then misbehaves on that
// connection:
//   kRepeatAnswer     sends the answer again 100 ms later, in a packet of its own;
//   kByteAfterAnswer  sends one byte past the answer's end, in a packet of its own;
//   kTimeoutWhenIdle  answers "408 Request Timeout" on a connection left idle for `idle_limit`
//                     after an answer, and closes it (a new connection's first request is
//                     always served, however late it comes).
// The first two apply to the answers of requests whose raw path matches `paths` (the fake's
// patterns). Each of these sends is counted once it has gone out, so a test can wait for it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace norvanta::fake {

enum class Misbehaviour { kRepeatAnswer, kByteAfterAnswer, kTimeoutWhenIdle };

class MisbehavingProxy {
 public:
  // `upstream` is the base's "http://127.0.0.1:PORT".
  MisbehavingProxy(std::string upstream, Misbehaviour misbehaviour, std::string paths = "*",
                   std::chrono::milliseconds idle_limit = std::chrono::milliseconds(500));
  ~MisbehavingProxy();
  MisbehavingProxy(const MisbehavingProxy&) = delete;
  MisbehavingProxy& operator=(const MisbehavingProxy&) = delete;

  // "http://127.0.0.1:PORT" of the proxy.
  std::string Url() const;
  // How many times bytes no request asked for went out.
  int StraySends() const;
  // Waits until at least n such sends went out; false after two minutes.
  bool WaitForStraySends(int n) const;
  // The callers' connections accepted so far.
  int Connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvanta::fake
