#pragma once
// The Local API server: one HTTP listener on one port (all interfaces unless a host is given,
// connections as listener.hpp says) that runs every request on a thread of its own through the
// middleware chain
//
//   trace context -> crash recovery -> body limit -> documents' memory -> [caller address] -> Authorization-Params
//   exchange -> route table (and the documentation files for other GET paths)
//
// and answers with the framework's answers where no handler did (see http_error.hpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"
#include "server/listener.hpp"
#include "server/router.hpp"

namespace norvanta::api {
class Client;
}  // namespace norvanta::api

namespace norvanta::memory {
class ByteBudget;
struct DocumentMemoryChoice;
}  // namespace norvanta::memory

namespace norvanta::server {

class ServiceFactory;

inline constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{512} << 20;
inline constexpr std::size_t kDefaultMaxConnections = 4096;
inline constexpr std::uint64_t kDefaultRequestDocumentBytes = std::uint64_t{2} << 30;
// What a stopping server (SIGTERM, SIGINT) gives the requests under way to finish; those left are
// then ended (503 where no answer began) and the process ends within a few seconds more.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(5);
// The whole of a stop: the process ends within this of SIGTERM or SIGINT, with all it does at its
// end.
inline constexpr std::chrono::milliseconds kStopBound = kStopGrace + kStopWait;
// What the stop's bound keeps beyond its log work: the exit deadline a stop sets is this long
// before the bound. It covers the process's own end once its last records are written (a quick
// exit: the kernel takes the threads, the memory and the sockets down) and, on a machine loaded
// to several busy processes per core, the moments each step of the end waits for a core.
inline constexpr std::chrono::milliseconds kProcessEndTime{1500};

struct ServerOptions {
  std::string Port = "8082";  // decimal; "0" picks a free port
  std::string Host;           // "" listens on all interfaces
  // Request bodies longer than this get 413 and are not read.
  std::uint64_t MaxBodyBytes = kDefaultMaxBodyBytes;
  int Verbosity = 0;  // the count of -v of the run: 1 or more writes crash stacks
  bool ForwardClientIP = false;
  std::string RealIPHeader;
  std::vector<std::string> TrustedProxies;
  bool EPrescriptionEnabled = false;  // registers the "/ePrescription" routes
  // The service API client with the server's own credentials: the exchanger of
  // "Authorization-Params". Null: the start-up client of Services.
  std::shared_ptr<const api::Client> StartupApiClient;
  // The clients and Services of the requests; null: those of empty run settings (no service
  // configured, for tests of the frame).
  std::shared_ptr<const ServiceFactory> Services;
  // Memory for the documents of the requests under way (bodies read and links downloaded, each
  // counted three times: as read, and as what the operation holds beside it; or what the request
  // allocates, measured by its memory account, where that is more), 0: a quarter of the
  // machine's, or of its container's limit where that is smaller; beyond it a request is answered
  // 503 with "Retry-After".
  std::uint64_t DocumentMemory = 0;
  // The budget itself, shared with the caller (tests watch it); null: one of DocumentMemory.
  std::shared_ptr<memory::ByteBudget> Budget;
  // The documents one request may hold, counted as above; beyond it the request is answered 413.
  std::uint64_t RequestDocumentBytes = kDefaultRequestDocumentBytes;
  // Open connections at most; a connection beyond gets 503 and is closed.
  std::size_t MaxConnections = kDefaultMaxConnections;
  // The whole request header must arrive within HeaderTimeout (also the idle time of a kept-alive
  // connection); while a body is read or an answer written, no step may stall past IdleTimeout.
  std::chrono::milliseconds HeaderTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(60);
};

class Server {
 public:
  // Binds the port and starts serving `router` behind the middleware chain. Fails when the
  // port is taken or the address cannot be used.
  static Result<std::unique_ptr<Server>> Listen(const Context& ctx, const ServerOptions& options, Router router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port listened on (the chosen one when the options asked for "0").
  std::uint16_t Port() const;
  // The memory for the requests' documents, and where the figure comes from.
  const memory::DocumentMemoryChoice& DocumentMemoryChosen() const;
  // Stops as Listener::Stop does; when requests were abandoned, the chain and the routes they
  // use stay for the process's life. Called by the destructor (without grace).
  StopOutcome Stop(std::chrono::milliseconds grace = {}, std::chrono::milliseconds wait = kStopWait);

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The route table of the Local API with the documentation files as fallback; fails when a
// route has no handler.
Result<Router> NewRouter(const ServerOptions& options);

// Listens with the Local API's route table and serves until `ctx` is cancelled. A listener
// that cannot start is logged ("Unexpected server error") and returned as the error.
Status Run(const Context& ctx, const ServerOptions& options);

}  // namespace norvanta::server
