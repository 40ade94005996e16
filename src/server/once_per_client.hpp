#pragma once
// A bound on records that callers can cause: says yes at most once a minute for each client
// host, so that a client cannot flood the log with one line per request. Hosts not heard of for
// a minute are forgotten.
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace norvanta::server {

class OncePerClient {
 public:
  // `remote_addr` is "host:port" of the connection's peer; the port is not part of the client.
  bool Allow(const std::string& remote_addr) {
    const std::string host = remote_addr.substr(0, remote_addr.rfind(':'));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (last_.size() > kMaxHosts) std::erase_if(last_, [&](const auto& e) { return now - e.second >= kPeriod; });
    auto [at, fresh] = last_.try_emplace(host, now);
    if (fresh) return true;
    if (now - at->second < kPeriod) return false;
    at->second = now;
    return true;
  }

 private:
  static constexpr auto kPeriod = std::chrono::minutes(1);
  static constexpr std::size_t kMaxHosts = 4096;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

}  // namespace norvanta::server
