#include "server/server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "pdf/syntax/engine_start.hpp"
#include "platform/http/curl_transport.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/allocator_policy.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/process/deferred_libraries.hpp"
#include "platform/process/kept_for_process.hpp"
#include "platform/process/quick_exit_task.hpp"
#include "server/answer.hpp"
#include "server/auth_middleware.hpp"
#include "server/caller_connections.hpp"
#include "server/client_address.hpp"
#include "server/docs.hpp"
#include "server/document_memory.hpp"
#include "server/error_recovery.hpp"
#include "server/failure_log.hpp"
#include "server/http_error.hpp"
#include "server/listener.hpp"
#include "server/routes.hpp"
#include "server/service_factory.hpp"
#include "server/tracing_middleware.hpp"

namespace norvanta::server {

namespace {

// The framework's answer to an error that no handler answered.
void AnswerUnhandled(Request& request, Response& response, const Err& err) {
  const std::optional<HttpError> framework = FrameworkAnswer(err);
  // A full memory budget is the load of the moment, answered with when to come back.
  if (!framework || (framework->Status >= 500 && framework->RetryAfter == 0)) {
    // Only the path: the query and the body can carry keys and passwords.
    logs::Log(request.context(), FailureLevel(request.context(), err), "Request failed",
              {{"path", request.Path()}, {"error", err}});
  }
  if (response.Committed()) return;
  const HttpError answer = framework ? *framework : NewHttpError(500);
  if (answer.RetryAfter > 0) response.Headers().Set("Retry-After", std::to_string(answer.RetryAfter));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = answer.Message;
  if (auto sent = Json(request, response, answer.Status, body); !sent) response.Abort();
}

Result<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return Fail(fmt::format("invalid port \"{}\"", text));
  for (char c : text) {
    if (c < '0' || c > '9') return Fail(fmt::format("invalid port \"{}\"", text));
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return Fail(fmt::format("invalid port \"{}\"", text));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Gives the memory a burst of requests took back to the system once the burst is over: when no
// request has been under way for a while after some were, or after the service connections that
// the burst's callers left behind were closed, and at least every so often under a load that
// never pauses.
class HeapReturn {
 public:
  HeapReturn()
      : thread_([this](std::stop_token stop) {
          std::unique_lock lock(mu_);
          auto last_return = std::chrono::steady_clock::now();
          std::uint64_t seen = 0;
          for (;;) {
            // Wakes once a second, or at once when the server stops.
            (void)stop_.wait_for(lock, stop, kLook, [] { return false; });
            if (stop.stop_requested()) return;
            // Requests that ended, and service connections closed for their age.
            const std::uint64_t ended = ended_.load() + http::SessionsClosedForAge();
            const auto now = std::chrono::steady_clock::now();
            if (ended == seen || (under_way_.load() > 0 && now - last_return < kUnderLoad)) continue;
            seen = ended;
            last_return = now;
            memory::ReturnFreeMemory();
          }
        }) {}

  void Began() { ++under_way_; }
  void Ended() {
    --under_way_;
    ++ended_;
  }

 private:
  static constexpr auto kLook = std::chrono::seconds(1);
  static constexpr auto kUnderLoad = std::chrono::seconds(10);
  std::atomic<std::size_t> under_way_{0};
  std::atomic<std::uint64_t> ended_{0};
  std::mutex mu_;
  std::condition_variable_any stop_;
  std::jthread thread_;  // last: stops and joins first
};

// A request whose account held this much gives the free memory back to the system as it ends, on
// its own thread and before its share of the room is free: what it freed stays in its thread's
// arena otherwise (no other thread's allocations take it) while the room counts it free, and a
// burst of large requests would hold their sum.
constexpr std::uint64_t kLargeRequest = std::uint64_t{64} << 20;

struct Server::Impl {
  Handler chain;
  Router router;
  HeapReturn heap;
  memory::DocumentMemoryChoice document_memory;
  std::unique_ptr<Listener> listener;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_) Stop();
}

std::uint16_t Server::Port() const { return impl_->listener->Port(); }

const memory::DocumentMemoryChoice& Server::DocumentMemoryChosen() const { return impl_->document_memory; }

Result<std::unique_ptr<Server>> Server::Listen(const Context& ctx, const ServerOptions& options, Router router) {
  auto port = NV_TRY(ParsePort(options.Port));

  auto impl = std::make_unique<Impl>();
  impl->router = std::move(router);
  std::shared_ptr<memory::ByteBudget> budget = options.Budget;
  if (budget) {
    impl->document_memory = {budget->Total(), "the budget given"};
  } else {
    impl->document_memory = options.DocumentMemory != 0
                                ? memory::DocumentMemoryChoice{options.DocumentMemory, "--document-memory"}
                                : memory::DefaultDocumentMemory();
    // A reservation is judged by whether its body could arrive within one idle period at its pace.
    budget = std::make_shared<memory::ByteBudget>(impl->document_memory.bytes,
                                                  memory::ReservationPace{std::chrono::seconds(1), options.IdleTimeout},
                                                  memory::kLetGoWait, impl->document_memory.from);
  }
  std::vector<Middleware> middleware{
      SetTracingContext(), HandleError(options.Verbosity), BodyLimit(),
      DocumentMemory(std::move(budget), options.RequestDocumentBytes, [](std::uint64_t peak) {
        if (peak >= kLargeRequest) memory::ReturnFreeMemory();
      })};
  if (options.ForwardClientIP) {
    middleware.push_back(ClientAddress(ctx, options.RealIPHeader, options.TrustedProxies));
  }
  std::shared_ptr<const api::Client> exchanger = options.StartupApiClient;
  if (!exchanger && options.Services) exchanger = options.Services->StartupApiClient();
  // The exchange of "Authorization-Params" is already a call of the caller's.
  middleware.push_back(CallerConnections());
  middleware.push_back(resolveAuthorization(NewClientTokenExchanger(std::move(exchanger))));
  const Router& routes = impl->router;
  impl->chain =
      Chain(middleware, [&routes](Request& request, Response& response) { return routes.Serve(request, response); });

  // A caller that goes away while its answer is written must cost a write error, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  ListenerOptions listening;
  listening.Host = options.Host;
  listening.Port = port;
  listening.HeaderTimeout = options.HeaderTimeout;
  listening.IdleTimeout = options.IdleTimeout;
  listening.MaxConnections = options.MaxConnections;
  listening.MaxBodyBytes = options.MaxBodyBytes;
  const Handler& chain = impl->chain;
  HeapReturn& heap = impl->heap;
  auto listener = NV_TRY(Listener::Open(listening, [&chain, &heap](Request& request, Response& response) {
    heap.Began();
    struct Ending {
      HeapReturn& heap;
      ~Ending() { heap.Ended(); }
    } ending{heap};
    Status served = chain(request, response);
    if (!served) AnswerUnhandled(request, response, served.error());
    if (!response.Committed()) {
      if (auto sent = Empty(response, 200); !sent) response.Abort();
    }
  }));
  impl->listener = std::move(listener);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

StopOutcome Server::Stop(std::chrono::milliseconds grace, std::chrono::milliseconds wait) {
  if (!impl_) return {};
  const StopOutcome stopped = impl_->listener->Stop(grace, wait);
  if (stopped.abandoned) {
    // Requests that still run use the chain and the routes: those stay for the process's life.
    process::KeepForTheProcess(std::shared_ptr<Impl>(std::move(impl_)));
  }
  return stopped;
}

Result<Router> NewRouter(const ServerOptions& options) {
  std::shared_ptr<const ServiceFactory> services = options.Services;
  if (!services) {
    auto made = NV_TRY(ServiceFactory::New(operations::RunSettings{}));
    services = std::move(made);
  }
  Router router;
  NV_TRY(RegisterRoutes(router, options.EPrescriptionEnabled, NewHandlerSet(services)));
  router.SetFallback(ServeDocs);
  return router;
}

Status Run(const Context& ctx, const ServerOptions& options) {
  // The allocator as the server wants it, and its own memory account counting without a limit
  // (its requests have accounts of their own). A library that cannot be loaded ends the start,
  // not a request in the middle of the day; and the engine's process-wide state is made before
  // the request threads share it.
  memory::SetAllocatorPolicy(memory::AllocatorUse::kServer);
  process::LoadDeferredLibraries();
  pdf::syntax::StartEngine();
  auto router = NewRouter(options);
  if (!router) {
    logs::Error(ctx, "Unexpected server error", {{"error", router.error()}});
    return Fail(router.error());
  }
  auto server = Server::Listen(ctx, options, std::move(*router));
  if (!server) {
    logs::Error(ctx, "Unexpected server error", {{"error", server.error()}});
    return Fail(server.error());
  }
  const memory::DocumentMemoryChoice& memory = (*server)->DocumentMemoryChosen();
  logs::Info(ctx, "Local API listening",
             {{"port", static_cast<std::int64_t>((*server)->Port())},
              {"document_memory", static_cast<std::int64_t>(memory.bytes)},
              {"document_memory_from", memory.from}});
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, ctx.StopToken(), [] { return false; });
  // Requests under way get a few seconds to finish; the rest are ended.
  const StopOutcome stopped = (*server)->Stop(kStopGrace);
  if (stopped.abandoned) {
    logs::Warn(ctx, "Stopped with requests that did not end when cancelled",
               {{"requests", static_cast<std::int64_t>(stopped.running)}});
    // Their threads still use what the process's end would destroy: the process ends here, with
    // the status of any stop, its destructors not run (the last log records are still shipped
    // and written, within the stop's bound).
    process::QuickExit(0);
  }
  return {};
}

}  // namespace norvanta::server
