#include "server/listener.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/logs/logger.hpp"
#include "platform/process/kept_for_process.hpp"
#include "server/connection.hpp"
#include "server/raw_answer.hpp"

namespace norvanta::server {

namespace {

using listening::Connection;
using listening::ErrorCode;
using listening::tcp;
namespace net = listening::net;
using State = Listener::State;

// A failed accept (out of descriptors) is retried after a pause instead of in a busy loop.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
using Clock = std::chrono::steady_clock;

// What a stop keeps of its wait for cutting the connections left and ending its threads.
constexpr auto kClosingTime = std::chrono::milliseconds(500);

}  // namespace

namespace {

// Beyond the connection cap: 503 and the end of the connection, without a thread or a timer.
void RefuseBusy(State& state, tcp::socket socket) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::int64_t last = state.last_refusal_log.load();
  if (now - last >= 60 && state.last_refusal_log.compare_exchange_strong(last, now)) {
    logs::Warn(Context(), "Connections refused: too many open connections",
               {{"limit", static_cast<std::int64_t>(state.options.MaxConnections)}});
  }
  auto busy = std::make_shared<const std::string>(
      PlainAnswer(503, "Service Unavailable", "Retry-After: 1\r\n", AnswerTrace(std::nullopt)));
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  net::async_write(*held, net::buffer(*busy), [held, busy](ErrorCode, std::size_t) {
    ErrorCode ignored;
    (void)held->shutdown(tcp::socket::shutdown_send, ignored);
    (void)held->close(ignored);
  });
}

// Sockets are no child process's business (children get their three standard streams only; the
// spawn closes the rest as well).
void CloseOnExec(int fd) { (void)::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Serves an accepted connection, or refuses it beyond the connection cap.
void Admit(State& state, tcp::socket socket) {
  CloseOnExec(socket.native_handle());
  if (state.open.load() >= state.options.MaxConnections) return RefuseBusy(state, std::move(socket));
  auto connection = std::make_shared<Connection>(state, std::move(socket));
  {
    std::lock_guard lock(state.mu);
    state.connections.emplace(connection.get(), connection);
  }
  // The new socket's executor is a strand of its own; the connection starts on it.
  net::dispatch(connection->Executor(), [connection] { connection->ReadHeader(); });
}

void Accept(State& state) {
  state.acceptor.async_accept(net::make_strand(state.io), [&state](ErrorCode ec, tcp::socket socket) {
    if (!state.acceptor.is_open()) return;
    if (ec) {
      auto pause = std::make_shared<net::steady_timer>(state.acceptor.get_executor(), kAcceptRetry);
      pause->async_wait([&state, pause](ErrorCode) {
        if (state.acceptor.is_open()) Accept(state);
      });
      return;
    }
    Admit(state, std::move(socket));
    Accept(state);
  });
}

// On the acceptor's strand, at a stop: takes in the connections the system has accepted and the
// listener has not yet, so that a caller that connected and sent its request before the stop is
// answered as the stop answers the requests in flight (503), not reset with the listening socket.
void TakeInAccepted(State& state) {
  const int listening = state.acceptor.native_handle();
  (void)::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
  ErrorCode ec;
  const tcp::endpoint local = state.acceptor.local_endpoint(ec);
  if (ec) return;
  for (;;) {
    const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0 && errno == EINTR) continue;
    if (accepted < 0) return;
    tcp::socket socket(net::make_strand(state.io));
    (void)socket.assign(local.protocol(), accepted, ec);
    if (ec) {
      ::close(accepted);
      continue;
    }
    Admit(state, std::move(socket));
  }
}

// Many connections each hold a descriptor: the soft limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// An I/O thread. Connections' code answers what a caller sends without throwing; should a
// library step throw all the same, that one connection's operation is lost (its connection ends
// as its handlers are destroyed) and the thread goes on serving the others.
void RunIo(State& state) {
  for (;;) {
    try {
      state.io.run();
      break;
    } catch (const std::exception& e) {
      logs::Error(Context(), "Connection failed", {{"error", std::string(e.what())}});
    } catch (...) {
      logs::Error(Context(), "Connection failed");
    }
  }
  std::lock_guard lock(state.io_mu);
  --state.io_running;
  state.io_ended.notify_all();
}

std::size_t IoThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4); }

std::vector<std::shared_ptr<Connection>> OpenConnections(State& state) {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard lock(state.mu);
  for (const auto& [key, weak] : state.connections) {
    if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  return open;
}

// The phases of a stop (Listener::Stop), in their order.

// New connections are refused from now on; those the system had accepted are taken in first.
void RefuseNewConnections(State& state) {
  auto closed = std::make_shared<std::promise<void>>();
  net::dispatch(state.acceptor.get_executor(), [&state, closed] {
    TakeInAccepted(state);
    ErrorCode ignored;
    (void)state.acceptor.close(ignored);
    closed->set_value();
  });
  closed->get_future().wait();
}

// Connections not serving a request end now: a caller whose request has not begun to be served
// is answered 503, an idle one is closed.
void EndConnectionsNotServing(State& state) {
  for (const auto& connection : OpenConnections(state)) {
    if (!connection->Serving()) connection->EndUnserved();
  }
}

// After the grace: the requests left are ended, answered 503 where their answer has not begun,
// their work cancelled, and an answer that waits on its caller cut. A request whose thread
// starts serving it from now on is answered so by that thread.
void EndRequestsLeft(State& state) {
  state.ending.store(true);
  for (const auto& connection : OpenConnections(state)) {
    if (connection->Serving()) connection->EndForStop();
  }
}

// The ended requests' threads end (and the idle ones with them) and their answers go out (a
// connection whose body was not read to its end discards what its caller still sends a moment,
// so that the caller reads the answer rather than a reset), until `until`.
void LetAnswersGoOut(State& state, Clock::time_point until) {
  if (!state.workers.WaitIdle(until) || !state.workers.JoinUntil(until)) return;
  while (state.open.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The connections still open are cut (reset), which ends any request still blocked on one. The
// cuts run on the connections' strands, and the I/O threads are ended only once they have run,
// or `until` has come (JoinThreads then cuts what they did not reach).
void CutConnectionsLeft(State& state, Clock::time_point until) {
  struct Left {
    std::mutex mu;
    std::condition_variable cut;
    std::size_t count = 0;
  };
  const auto open = OpenConnections(state);
  auto left = std::make_shared<Left>();
  left->count = open.size();
  for (const auto& connection : open) {
    connection->Cut([left] {
      std::lock_guard lock(left->mu);
      if (--left->count == 0) left->cut.notify_all();
    });
  }
  std::unique_lock lock(left->mu);
  (void)left->cut.wait_until(lock, until, [&left] { return left->count == 0; });
}

// The request threads and the I/O threads end by the deadline; false when one has not.
bool JoinThreads(State& state, Clock::time_point deadline) {
  if (!state.workers.WaitIdle(deadline) || !state.workers.JoinUntil(deadline)) return false;
  state.work.reset();
  state.io.stop();
  {
    std::unique_lock lock(state.io_mu);
    if (!state.io_ended.wait_until(lock, deadline, [&state] { return state.io_running == 0; })) return false;
  }
  // No thread runs a connection's handlers any more: a cut its strand did not reach in time is
  // made here, or the connection would be closed in order with what it holds.
  for (const auto& connection : OpenConnections(state)) connection->CutHere();
  return true;
}

}  // namespace

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { Stop({}); }

std::uint16_t Listener::Port() const { return state_->port; }

Result<std::unique_ptr<Listener>> Listener::Open(const ListenerOptions& options, Exchange exchange) {
  auto state = std::make_shared<State>();
  state->options = options;
  state->exchange = std::move(exchange);
  std::tie(state->base, state->cancel) = Context().WithCancel();
  RaiseDescriptorLimit();

  const std::string where = fmt::format("listen tcp {}:{}", options.Host, options.Port);
  ErrorCode ec;
  tcp::endpoint endpoint;
  if (options.Host.empty()) {
    // Every interface: IPv6 and IPv4 together where the system has IPv6.
    tcp::acceptor probe(state->io);
    (void)probe.open(tcp::v6(), ec);
    endpoint = ec ? tcp::endpoint(tcp::v4(), options.Port) : tcp::endpoint(tcp::v6(), options.Port);
    ec.clear();
  } else {
    tcp::resolver resolver(state->io);
    auto found = resolver.resolve(options.Host, std::to_string(options.Port), tcp::resolver::passive, ec);
    if (ec || found.empty()) return Fail(fmt::format("{}: {}", where, ec ? ec.message() : "no address"));
    endpoint = found.begin()->endpoint();
  }
  tcp::acceptor& acceptor = state->acceptor;
  (void)acceptor.open(endpoint.protocol(), ec);
  if (!ec) CloseOnExec(acceptor.native_handle());
  if (!ec) (void)acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6() && options.Host.empty()) (void)acceptor.set_option(net::ip::v6_only(false), ec);
  if (!ec) (void)acceptor.bind(endpoint, ec);
  if (!ec) (void)acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(fmt::format("{}: {}", where, ec.message()));
  state->port = acceptor.local_endpoint().port();

  state->work.emplace(state->io.get_executor());
  Accept(*state);
  state->io_running = IoThreads();
  for (std::size_t i = 0; i < state->io_running; ++i) {
    state->threads.emplace_back([&state = *state] { RunIo(state); });
  }
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

StopOutcome Listener::Stop(std::chrono::milliseconds grace, std::chrono::milliseconds wait) {
  State& state = *state_;
  {
    std::lock_guard lock(state.mu);
    if (state.stopping) return {};
    state.stopping = true;
  }
  RefuseNewConnections(state);
  EndConnectionsNotServing(state);
  // The requests under way get the grace to finish; the rest are ended.
  if (!state.workers.WaitIdle(Clock::now() + grace)) EndRequestsLeft(state);
  state.cancel();
  // Everything from here on ends by one deadline: the answers of the ended requests go out until
  // shortly before it, what is left then is cut (which ends a request blocked on its caller),
  // and the threads end by it. What has not ended by then is given up on.
  const auto deadline = Clock::now() + wait;
  LetAnswersGoOut(state, deadline - kClosingTime);
  CutConnectionsLeft(state, deadline - kClosingTime / 2);
  if (!JoinThreads(state, deadline)) {
    // A request that does not end when cancelled (a long step of the document engine) is left
    // to the process's end with everything it uses.
    process::KeepForTheProcess(state_);
    return StopOutcome{true, state.workers.Running()};
  }
  for (std::thread& thread : state.threads) thread.join();
  state.threads.clear();
  return {};
}

}  // namespace norvanta::server
