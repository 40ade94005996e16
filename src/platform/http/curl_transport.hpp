#pragma once
// The libcurl transport. Each exchange runs on a session (a multi handle, whose connection cache
// keeps connections alive between requests) taken from the pool its request's context names
// (connection_pool.hpp), and wakes up as soon as the request's context ends. Idle sessions are
// bounded in number, per pool and in all, and in age.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/connection_pool.hpp"
#include "platform/http/transport.hpp"

namespace norvanta::http {

class CurlTransport final : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(Request& request) override;

  struct Session;
  struct Idle;

 private:
  std::unique_ptr<Session> Acquire(const PoolKey& pool);
  // Hands the session back to its pool; it is closed instead, with its connections, when the
  // connection its last exchange went out on holds bytes no request asked for.
  void Release(const PoolKey& pool, std::unique_ptr<Session> session);
  // Closes the sessions that have been idle for too long, until `stop`.
  void CloseExpired(const std::stop_token& stop);

  std::mutex mu_;
  std::condition_variable_any idle_changed_;
  std::vector<Idle> idle_;  // oldest first
  std::jthread expiry_;     // last: stops and joins first
};

// How many times, so far, a transport of the process closed the sessions that had been idle too
// long: what they held (their connections, TLS layers and buffers) is free from then on, in the
// arenas of the threads that made it. The Local API gives it back to the system.
std::uint64_t SessionsClosedForAge();

// "Get", "Post", ...: the method as the error texts of the transport spell it.
std::string MethodTitle(std::string_view method);

}  // namespace norvanta::http
