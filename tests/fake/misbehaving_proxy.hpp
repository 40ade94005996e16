#pragma once
// A proxy in front of a base of the fake service that sends bytes no request asked for, as
// broken servers and balancers do: it passes each request on (over a connection of its own to
// the base) and its answer back on the caller's kept-alive connection, then misbehaves on that
// connection:
//   kRepeatAnswer            sends the answer again 100 ms later, in a packet (or TLS record)
//                            of its own;
//   kByteAfterAnswer         sends one byte past the answer's end 50 ms later, in a packet (or
//                            TLS record) of its own;
//   kTimeoutWhenIdle         answers "408 Request Timeout" on a connection left idle for
//                            `idle_limit` after an answer, and closes it (a new connection's
//                            first request is always served, however late it comes);
//   kRepeatWithBody          sends the answer's head in one packet (one TLS record), then its
//                            body and a whole second copy of the answer together in the next;
//   kRepeatAfterNextRequest  sends the answer again once the next request on the connection
//                            has arrived, before that request's own answer: bytes that arrive
//                            after the next request was written, which no client can tell from
//                            that request's answer.
// Each applies to the answers of requests whose raw path matches `paths` (the fake's patterns).
// Each of these sends is counted once it has gone out, so a test can wait for it.
//
// With TLS, the callers' side speaks TLS (1.2 or 1.3, each write of the proxy one record) with
// a certificate for 127.0.0.1 that the proxy makes for itself; a client trusts it through
// CertificatePem().
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvanta::fake {

enum class Misbehaviour { kRepeatAnswer, kByteAfterAnswer, kTimeoutWhenIdle, kRepeatWithBody, kRepeatAfterNextRequest };

enum class Tls { kNone, kTls12, kTls13 };

class MisbehavingProxy {
 public:
  // `upstream` is the base's "http://127.0.0.1:PORT".
  MisbehavingProxy(std::string upstream, Misbehaviour misbehaviour, std::string paths = "*", Tls tls = Tls::kNone,
                   std::chrono::milliseconds idle_limit = std::chrono::milliseconds(500));
  ~MisbehavingProxy();
  MisbehavingProxy(const MisbehavingProxy&) = delete;
  MisbehavingProxy& operator=(const MisbehavingProxy&) = delete;

  // "http://127.0.0.1:PORT" of the proxy, "https://..." with TLS.
  std::string Url() const;
  // The proxy's certificate (PEM), its own authority; empty without TLS.
  std::string CertificatePem() const;
  // How many times bytes no request asked for went out.
  int StraySends() const;
  // Waits until at least n such sends went out; false after two minutes.
  bool WaitForStraySends(int n) const;
  // The callers' connections accepted so far.
  int Connections() const;
  // Waits until at most n of them are open (the caller closed the others); false after two
  // minutes.
  bool WaitForOpenConnectionsAtMost(int n) const;
  // For each connection accepted so far, the "Authorization" of each request it carried.
  std::vector<std::vector<std::string>> AuthorizationsByConnection() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvanta::fake
