/*
 * Runs one loopback HTTP server per base, all sharing one route table and one journal, so a test
 * can script answers and inspect what was sent. A connection passes the stop filter, is made by
 * its base's ConnectionFactory and then loops over its requests; RequestHandler journals a
 * request, picks a handler, waits out the delay and writes the answer. Impl holds the shared
 * state: its mu guards routes, journal, connection count and the stopping flag, and its cv
 * announces changes that waiters look for. Stop sets the flag first, then ends servers,
 * connections and threads in that order.
 */
#include "fake/fake_service.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>

namespace norvanta::fake {
namespace {

struct BaseEntry {
  Base base;
  std::string_view name;
};
// Both name lookups read this table; a base without an entry is named "unknown" and cannot be
// parsed back.
constexpr BaseEntry kBaseNames[] = {
    {Base::Api, "api"},
    {Base::Document, "document"},
    {Base::Identity, "identity"},
    {Base::OneShot, "oneshot"},
    {Base::Partner, "partner"},
    {Base::Store, "store"},
    {Base::ShortLinks, "shortlinks"},
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// An empty or "*" method also matches the empty method of a journaled stray request. Other methods
// compare case-sensitively.
bool MethodMatches(std::string_view want, std::string_view got) { return want.empty() || want == "*" || want == got; }

bool RouteMatches(const Route& route, const Request& request) {
  if (route.base != request.base || !MethodMatches(route.method, request.method)) return false;
  if (!MatchPattern(route.path, request.Path())) return false;
  // A route without a query pattern accepts any query; an empty pattern accepts only a request
  // whose query is empty or absent.
  return !route.query || MatchPattern(*route.query, request.Query());
}

}  // namespace

std::string_view BaseName(Base base) {
  for (const auto& e : kBaseNames) {
    if (e.base == base) return e.name;
  }
  return "unknown";
}

std::optional<Base> ParseBase(std::string_view name) {
  for (const auto& e : kBaseNames) {
    if (e.name == name) return e.base;
  }
  return std::nullopt;
}

bool MatchPattern(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Going back to the latest star is enough: the earlier parts already matched as far left as
      // possible, which leaves the most text for the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string Request::Path() const { return target.substr(0, target.find('?')); }

// Splits at the first question mark, so "/a?b?c" gives "b?c". A target without one and a target
// ending in one both give an empty string.
std::string Request::Query() const {
  const size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Returns the first value when a header is repeated. An absent header looks like an empty one
// here; HasHeader tells them apart.
std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualNoCase(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Request::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (EqualNoCase(k, name)) out.push_back(v);
  }
  return out;
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualNoCase(h.first, name); });
}

Answer Answer::Json(int status, std::string body) {
  return Answer{status, {{"Content-Type", "application/json"}}, std::move(body), {}};
}

Answer Answer::Text(int status, std::string body) {
  return Answer{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body), {}};
}

Answer Answer::Status(int status) { return Answer{status, {}, {}, {}}; }

Answer Answer::Made(int status, MadeBody body) {
  Answer answer = Status(status);
  // Held through a shared pointer, so copies of the answer share one description of the body.
  answer.made = std::make_shared<const MadeBody>(std::move(body));
  return answer;
}

struct FakeService::Impl {
  struct RouteEntry {
    Route route;
    std::vector<Handler> handlers;
    // Counts how often the route was picked. It may run past the last handler; Pick clamps it.
    size_t next = 0;
  };
  struct Listener {
    Base base;
    std::uint16_t port = 0;
    // Declared before the server so that it is destroyed after it: the server runs its connections
    // on this pool.
    std::unique_ptr<Poco::ThreadPool> pool;
    std::function<void()> end_connections;  // ends those the server runs, and any it starts later
    std::unique_ptr<Poco::Net::TCPServer> server;
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RouteEntry> routes;
  std::vector<Request> journal;
  std::size_t open_connections = 0;  // accepted and not ended yet
  bool stopping = false;
  std::vector<Listener> listeners;
  // Separate from mu, so an observer can read the journal or add routes without a deadlock. It
  // must not call SetObserver, which takes this mutex.
  std::mutex observer_mu;
  std::function<void(const Request&)> observer;

  // Runs before a handler is picked. Waiters are woken before the observer is called, so a wait
  // can return while the observer is still working.
  void Record(const Request& request) {
    {
      std::lock_guard lock(mu);
      journal.push_back(request);
    }
    cv.notify_all();
    std::lock_guard lock(observer_mu);
    if (observer) observer(request);
  }

  // The handler that answers this request, advancing its route's sequence.
  Handler Pick(const Request& request) {
    std::lock_guard lock(mu);
    // Searches newest first, so a route added later overrides an earlier one that matches the same
    // request.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
      if (!RouteMatches(it->route, request)) continue;
      // With two handlers the index goes 0, 1, 1: the last one repeats. OnHandlers keeps the list
      // from being empty, so the subtraction cannot wrap.
      const size_t i = std::min(it->next, it->handlers.size() - 1);
      ++it->next;
      // Returns a copy, which the caller runs without holding mu; a handler may therefore use the
      // service itself.
      return it->handlers[i];
    }
    return nullptr;
  }

  void ConnectionAccepted() {
    std::lock_guard lock(mu);
    ++open_connections;
  }
  void ConnectionEnded() {
    {
      std::lock_guard lock(mu);
      --open_connections;
    }
    cv.notify_all();
  }

  // Sleeps for d unless the service stops first.
  void Delay(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    std::unique_lock lock(mu);
    // Journaled requests and ended connections notify this cv too; the predicate puts the wait
    // back to sleep for the rest of the time.
    cv.wait_for(lock, d, [&] { return stopping; });
  }
};

namespace {

class RequestHandler final : public Poco::Net::HTTPRequestHandler {
 public:
  RequestHandler(FakeService::Impl& impl, Base base) : impl_(impl), base_(base) {}

  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    Request request;
    request.base = base_;
    request.method = in.getMethod();
    request.target = in.getURI();
    for (const auto& [name, value] : in) request.headers.emplace_back(name, value);
    // The body is read whole before recording, so the journal entry is complete and a handler can
    // use it.
    Poco::StreamCopier::copyToString(in.stream(), request.body);
    impl_.Record(request);

    Answer answer = Answer::Status(404);
    if (Handler handler = impl_.Pick(request)) {
      try {
        answer = handler(request);
      } catch (const std::exception& e) {
        answer = Answer::Text(500, std::string("fake handler failed: ") + e.what());
      }
    }
    impl_.Delay(answer.delay);

    out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
    bool has_length = false;
    for (const auto& [name, value] : answer.headers) {
      // An answer that brings its own framing header keeps it, and none is added below.
      if (EqualNoCase(name, "Content-Length") || EqualNoCase(name, "Transfer-Encoding")) has_length = true;
      out.add(name, value);
    }
    // HTTP gives these statuses no body, so they get no length and nothing is written after the
    // headers.
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (answer.made && !has_length && !bodiless) {
      if (answer.made->announced) {
        out.setContentLength64(static_cast<Poco::Int64>(answer.made->Size()));
      } else {
        out.setChunkedTransferEncoding(true);
      }
      has_length = true;
    }
    // Without a length or chunking the caller could find the end of the body only by the
    // connection closing.
    if (!has_length && !bodiless) out.setContentLength64(static_cast<Poco::Int64>(answer.body.size()));
    std::ostream& body = out.send();
    if (bodiless) return;
    if (answer.made) {
      SendMade(*answer.made, body);
      return;
    }
    body.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
    body.flush();
  }

 private:
  // Writes the made body in large writes, until it is whole, the caller stops reading or the
  // service stops.
  void SendMade(const MadeBody& made, std::ostream& body) {
    try {
      body.write(made.head.data(), static_cast<std::streamsize>(made.head.size()));
      std::string batch;
      // Groups pieces into writes of about 64 KiB: a 1000-byte piece gives 65 per batch, so a
      // count of 200 goes out as 65, 65, 65 and 5. A piece above 64 KiB goes out singly. An empty
      // piece gives 0, which avoids dividing by zero and skips the loop.
      const std::uint64_t per_batch =
          made.piece.empty() ? 0 : std::max<std::uint64_t>(1, (1u << 16) / made.piece.size());
      for (std::uint64_t i = 0; i < per_batch; ++i) batch += made.piece;
      for (std::uint64_t left = per_batch == 0 ? 0 : made.count; left > 0 && body.good();) {
        const std::uint64_t n = std::min(left, per_batch);
        body.write(batch.data(), static_cast<std::streamsize>(n * made.piece.size()));
        left -= n;
        // Checked after each batch so that a stop need not wait for a huge body; the caller then
        // gets a short one.
        std::lock_guard lock(impl_.mu);
        if (impl_.stopping) return;
      }
      body.write(made.tail.data(), static_cast<std::streamsize>(made.tail.size()));
      body.flush();
    } catch (const Poco::Exception&) {
      // The caller went away.
    }
  }

  FakeService::Impl& impl_;
  Base base_;
};

// The sockets of the fake are its own: a process the test starts must not hold them. A
// connection kept by a child stays open after the fake closes it, so the caller's next request
// on it waits for an answer nobody sends. (The harness's spawns close all but the standard
// streams too, which covers a spawn between an accept and this.)
void CloseOnExec(const Poco::Net::Socket& socket) {
  const int fd = socket.impl()->sockfd();
  (void)fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Refuses connections once the service is stopping; those it lets in are kept from children, and
// counted until they end.
class StopFilter final : public Poco::Net::TCPServerConnectionFilter {
 public:
  explicit StopFilter(FakeService::Impl& impl) : impl_(impl) {}
  bool accept(const Poco::Net::StreamSocket& socket) override {
    CloseOnExec(socket);
    {
      // The lock is released before ConnectionAccepted, which takes mu itself.
      std::lock_guard lock(impl_.mu);
      if (impl_.stopping) return false;
    }
    impl_.ConnectionAccepted();
    return true;
  }

 private:
  FakeService::Impl& impl_;
};

class HandlerFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  HandlerFactory(FakeService::Impl& impl, Base base) : impl_(impl), base_(base) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new RequestHandler(impl_, base_);
  }

 private:
  FakeService::Impl& impl_;
  Base base_;
};

class ConnectionFactory;

// Serves one connection's requests in turn, as an HTTP server does, and journals bytes that arrive
// where a request should start but make none (a client that wrote something else into its
// connection): as a request with an empty method and target, answered 400, the connection then
// closed. Ends at once when the service stops.
class JournalingConnection final : public Poco::Net::TCPServerConnection {
 public:
  JournalingConnection(const Poco::Net::StreamSocket& socket, ConnectionFactory& factory);
  ~JournalingConnection() override;

  void run() override;
  // Ends the connection: its caller sees it closed.
  void Stop() {
    // Set before the shutdown, so that run, woken from a blocked read, finds the flag when it
    // tests its loop again.
    stopped_ = true;
    try {
      // Shutting down throws if the caller has already gone; the connection is then over anyway.
      socket().shutdown();
    } catch (...) {
    }
  }

 private:
  ConnectionFactory& factory_;
  std::atomic<bool> stopped_{false};
};

// Makes the connections of one base and keeps those that run, so that a stop ends them.
class ConnectionFactory final : public Poco::Net::TCPServerConnectionFactory {
 public:
  ConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, FakeService::Impl& impl, Base base)
      : params_(std::move(params)), handlers_(impl, base), impl_(impl), base_(base) {}
  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
    return new JournalingConnection(socket, *this);
  }

  void Add(JournalingConnection* c) {
    std::lock_guard lock(mu_);
    // A connection that was still queued when StopAll ran is made afterwards; stopping it here
    // keeps its run loop from starting.
    if (stopped_) c->Stop();
    running_.insert(c);
  }
  // Called from the destructor, so it waits while StopAll walks the set, and no connection is
  // destroyed in the middle of its Stop.
  void Remove(JournalingConnection* c) {
    std::lock_guard lock(mu_);
    running_.erase(c);
  }
  void StopAll() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (JournalingConnection* c : running_) c->Stop();
  }

  Poco::Net::HTTPServerParams::Ptr Params() const { return params_; }
  HandlerFactory& Handlers() { return handlers_; }
  FakeService::Impl& Service() { return impl_; }
  Base ServedBase() const { return base_; }

 private:
  Poco::Net::HTTPServerParams::Ptr params_;
  HandlerFactory handlers_;
  FakeService::Impl& impl_;
  Base base_;
  std::mutex mu_;
  std::set<JournalingConnection*> running_;
  bool stopped_ = false;
};

JournalingConnection::JournalingConnection(const Poco::Net::StreamSocket& socket, ConnectionFactory& factory)
    : TCPServerConnection(socket), factory_(factory) {
  factory_.Add(this);
}

JournalingConnection::~JournalingConnection() {
  factory_.Remove(this);
  factory_.Service().ConnectionEnded();
}

void JournalingConnection::run() {
  Poco::Net::HTTPServerParams::Ptr params = factory_.Params();
  Poco::Net::HTTPServerSession session(socket(), params);
  // Waits for the next request. It gives false once the keep-alive time passes without one, or
  // when the last exchange turned keep-alive off.
  while (!stopped_ && session.hasMoreRequests()) {
    try {
      Poco::Net::HTTPServerResponseImpl response(session);
      Poco::Net::HTTPServerRequestImpl request(response, session, params.get());
      response.setVersion(request.getVersion());
      response.setKeepAlive(params->getKeepAlive() && request.getKeepAlive() && session.canKeepAlive());
      std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(factory_.Handlers().createRequestHandler(request));
      handler->handleRequest(request, response);
      // Read again after the handler, which had the response in its hands; the loop condition
      // depends on this value.
      session.setKeepAlive(params->getKeepAlive() && response.getKeepAlive() && session.canKeepAlive());
    } catch (const Poco::Net::NoMessageException&) {
      break;  // the caller closed the connection
    } catch (const Poco::Net::MessageException&) {
      Request stray;
      stray.base = factory_.ServedBase();
      factory_.Service().Record(stray);
      try {
        Poco::Net::HTTPServerResponseImpl refusal(session);
        refusal.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
        refusal.setKeepAlive(false);
        refusal.send();
      } catch (const Poco::Exception&) {
      }
      break;
    } catch (const Poco::Exception&) {
      break;  // the connection failed
    }
  }
}

}  // namespace

FakeService::FakeService() : FakeService(std::vector<Base>(std::begin(kAllBases), std::end(kAllBases))) {}

FakeService::FakeService(const std::vector<Base>& bases) : impl_(std::make_unique<Impl>()) {
  for (Base base : bases) {
    Impl::Listener l;
    l.base = base;
    // Port 0 lets the system choose a free port, read back below, so several services can run side
    // by side.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
    CloseOnExec(socket);
    l.port = socket.address().port();
    // Each base has its own pool, so connections held open on one do not use up the threads of
    // another. A kept-alive connection occupies its thread until it ends.
    l.pool = std::make_unique<Poco::ThreadPool>(2, 32, 60);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(32);
    params->setMaxQueued(128);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(kKeepAlive.count(), 0));
    params->setTimeout(Poco::Timespan(60, 0));
    auto* connections = new ConnectionFactory(params, *impl_, base);
    // The server owns the factory, so this raw pointer is good only while the server exists; Stop
    // calls it before dropping the servers.
    l.end_connections = [connections] { connections->StopAll(); };
    l.server = std::make_unique<Poco::Net::TCPServer>(connections, *l.pool, socket, params);
    // Set before the start, so that the first connection is already filtered and counted.
    l.server->setConnectionFilter(new StopFilter(*impl_));
    l.server->start();
    impl_->listeners.push_back(std::move(l));
  }
}

FakeService::~FakeService() { Stop(); }

void FakeService::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    // Makes a second call return at once, as when the destructor follows an explicit Stop.
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // A server notices the stop only when its accept loop wakes up, which it does every quarter
  // second. The servers are stopped side by side, and knocking on their ports (connections the
  // filter refuses) wakes them at once.
  {
    // Declared before the threads, which are joined when they go out of scope and so cannot
    // outlive the flags they write.
    std::vector<std::atomic<bool>> done(impl_->listeners.size());
    std::vector<std::jthread> stoppers;
    for (size_t i = 0; i < impl_->listeners.size(); ++i) {
      stoppers.emplace_back([this, i, &done] {
        Impl::Listener& l = impl_->listeners[i];
        // Stops accepting first and then ends the running connections.
        l.server->stop();
        l.end_connections();
        done[i] = true;
      });
    }
    for (bool all_done = false; !all_done;) {
      all_done = true;
      for (size_t i = 0; i < impl_->listeners.size(); ++i) {
        if (done[i]) continue;
        all_done = false;
        try {
          Poco::Net::StreamSocket knock;
          knock.connect(Poco::Net::SocketAddress("127.0.0.1", impl_->listeners[i].port), Poco::Timespan(0, 100000));
        } catch (const Poco::Exception&) {
        }
      }
      if (!all_done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Waits for connection threads before the servers go, since those threads still use the
  // factories the servers own. A handler that is still running holds this up.
  for (auto& l : impl_->listeners) l.pool->joinAll();
  // Dropping the servers closes the listening sockets: later connections are refused instead
  // of waiting in the backlog.
  for (auto& l : impl_->listeners) l.server.reset();
}

std::uint16_t FakeService::Port(Base base) const {
  for (const auto& l : impl_->listeners) {
    if (l.base == base) return l.port;
  }
  return 0;
}

// Empty for a base the service does not run. After Stop it still gives the old address, as the
// listeners stay in the list.
std::string FakeService::Url(Base base) const {
  const std::uint16_t port = Port(base);
  return port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port);
}

std::vector<Base> FakeService::Bases() const {
  std::vector<Base> out;
  for (const auto& l : impl_->listeners) out.push_back(l.base);
  return out;
}

void FakeService::OnHandlers(const Route& route, std::vector<Handler> handlers) {
  // An empty list becomes one 404 handler, which keeps the rule that Pick relies on.
  if (handlers.empty()) handlers.push_back([](const Request&) { return Answer::Status(404); });
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({route, std::move(handlers), 0});
}

void FakeService::On(const Route& route, std::vector<Answer> answers) {
  std::vector<Handler> handlers;
  for (Answer& a : answers) {
    // Shared, so that picking the handler copies no body (some answers are tens of MiB).
    handlers.push_back([a = std::make_shared<const Answer>(std::move(a))](const Request&) { return *a; });
  }
  OnHandlers(route, std::move(handlers));
}

void FakeService::On(Base base, std::string method, std::string path, std::vector<Answer> answers) {
  On(Route{base, std::move(method), std::move(path), std::nullopt}, std::move(answers));
}

void FakeService::On(Base base, std::string method, std::string path, Answer answer) {
  std::vector<Answer> answers;
  answers.push_back(std::move(answer));
  On(base, std::move(method), std::move(path), std::move(answers));
}

// The same handler serves every match and may run on several connection threads at once, so state
// it shares needs its own lock.
void FakeService::On(Base base, std::string method, std::string path, Handler handler) {
  OnHandlers(Route{base, std::move(method), std::move(path), std::nullopt}, {std::move(handler)});
}

void FakeService::ClearRoutes() {
  // A handler already picked still finishes, because Pick handed out a copy.
  std::lock_guard lock(impl_->mu);
  impl_->routes.clear();
}

std::vector<Request> FakeService::Journal() const {
  std::lock_guard lock(impl_->mu);
  return impl_->journal;
}

// Compares the path alone, so the query of a request does not matter. Results are copies in
// journal order.
std::vector<Request> FakeService::Requests(Base base, std::string_view method, std::string_view path_pattern) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const Request& r : impl_->journal) {
    if (r.base == base && MethodMatches(method, r.method) && MatchPattern(path_pattern, r.Path())) {
      out.push_back(r);
    }
  }
  return out;
}

void FakeService::ClearJournal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.clear();
}

bool FakeService::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Counts everything journaled since the last ClearJournal, on any base. A request counts before
  // it is answered, so success does not mean the caller has its answer.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->journal.size() >= n; });
}

bool FakeService::WaitForConnectionsEnded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // True at once when no connection is open, including before the first is accepted. An idle
  // kept-alive connection still counts as open.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->open_connections == 0; });
}

void FakeService::SetObserver(std::function<void(const Request&)> observer) {
  // Waits for a running observer call, so after the return the old observer is no longer in use.
  // An empty function turns observing off.
  std::lock_guard lock(impl_->observer_mu);
  impl_->observer = std::move(observer);
}

}  // namespace norvanta::fake
