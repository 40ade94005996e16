#include "server/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <atomic>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/logs/logger.hpp"
#include "platform/util/ascii_case.hpp"
#include "server/answer.hpp"
#include "server/auth_middleware.hpp"
#include "server/client_address.hpp"
#include "server/docs.hpp"
#include "server/error_recovery.hpp"
#include "server/http_error.hpp"
#include "server/routes.hpp"
#include "server/service_factory.hpp"
#include "server/tracing_middleware.hpp"

namespace norvanta::server {

namespace {

class StreamBody final : public api::ReadCloser {
 public:
  explicit StreamBody(std::istream& in) : in_(in) {}
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (in_.eof()) return std::size_t{0};
    in_.read(buffer, static_cast<std::streamsize>(size));
    if (in_.bad()) return Fail("read request body: connection failed");
    return static_cast<std::size_t>(in_.gcount());
  }
  // The connection owns the stream.
  Status Close() override { return {}; }

 private:
  std::istream& in_;
};

class ConnectionSink final : public ResponseSink {
 public:
  ConnectionSink(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out, const Request*& request)
      : in_(in), out_(out), request_(request) {}

  Status Begin(int status, const http::Header& header, std::optional<std::uint64_t> length) override {
    out_.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    for (const auto& [name, value] : header.Fields()) out_.add(name, value);
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (length) {
      out_.setContentLength64(static_cast<Poco::Int64>(*length));
    } else if (!bodiless) {
      out_.setChunkedTransferEncoding(true);
    }
    // The connection can carry another request only when this one's body was read to its end.
    if (request_ == nullptr || !request_->BodyDone()) out_.setKeepAlive(false);
    try {
      stream_ = &out_.send();
    } catch (const Poco::Exception& e) {
      return Fail("write answer: " + e.displayText());
    }
    if (!stream_->good()) return Fail("write answer: connection failed");
    return {};
  }

  Status Write(const char* data, std::size_t size) override {
    if (stream_ == nullptr || aborted_) return Fail("write answer: no answer begun");
    stream_->write(data, static_cast<std::streamsize>(size));
    if (!stream_->good()) return Fail("write answer: connection failed");
    return {};
  }

  Status Finish() override {
    if (stream_ == nullptr || aborted_) return Fail("write answer: no answer begun");
    stream_->flush();
    if (!stream_->good()) return Fail("write answer: connection failed");
    return {};
  }

  void Abort() override {
    aborted_ = true;
    out_.setKeepAlive(false);
    try {
      static_cast<Poco::Net::HTTPServerRequestImpl&>(in_).socket().shutdown();
    } catch (const Poco::Exception&) {
      // Already gone.
    }
  }

 private:
  Poco::Net::HTTPServerRequest& in_;
  Poco::Net::HTTPServerResponse& out_;
  const Request*& request_;
  std::ostream* stream_ = nullptr;
  bool aborted_ = false;
};

// "host:port" of the peer, IPv4 peers of the dual-stack listener in their plain form.
std::string PeerAddress(const Poco::Net::SocketAddress& address) {
  std::string host = address.host().toString();
  if (host.starts_with("::ffff:") && host.find('.') != std::string::npos) host.erase(0, 7);
  const std::string port = std::to_string(address.port());
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

// The framework's answer to an error that no handler answered.
void AnswerUnhandled(Request& request, Response& response, const Err& err) {
  const HttpError* framework = errors::As<HttpError>(err);
  if (framework == nullptr || framework->Status >= 500) {
    // Only the path: the query and the body can carry keys and passwords.
    logs::Error(request.context(), "Request failed", {{"path", request.Path()}, {"error", err}});
  }
  if (response.Committed()) return;
  const HttpError answer = framework != nullptr ? *framework : NewHttpError(500);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = answer.Message;
  if (auto sent = Json(request, response, answer.Status, body); !sent) response.Abort();
}

// After an answer to a request whose body was not read to its end: the answer is followed by
// the end of the sending side, and what the caller still sends is discarded for a short while
// (at most 16 MiB within 2 s) before the connection closes. Closing at once, with data unread,
// would reset the connection and could destroy the answer before the caller read it.
void LingerOverUnreadBody(Poco::Net::HTTPServerRequest& in) {
  try {
    Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(in).socket();
    socket.shutdownSend();
    socket.setReceiveTimeout(Poco::Timespan(0, 500000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[64 * 1024];
    for (std::size_t discarded = 0; discarded < (std::size_t{16} << 20);) {
      if (std::chrono::steady_clock::now() > deadline) break;
      const int got = socket.receiveBytes(buffer, sizeof buffer);
      if (got <= 0) break;
      discarded += static_cast<std::size_t>(got);
    }
  } catch (const Poco::Exception&) {
    // The caller has gone or stays silent: the connection closes either way.
  }
}

// Framing that RFC 9112 (section 6.3) makes an error, since a proxy and this server could each
// read a different request out of it: a length together with a transfer coding, or lengths
// that differ. "" when the framing is sound.
std::string FramingError(const Poco::Net::HTTPServerRequest& in) {
  std::string length;
  bool coded = false;
  for (const auto& [name, value] : in) {
    if (util::EqualFoldAscii(name, "Transfer-Encoding")) coded = true;
    if (!util::EqualFoldAscii(name, "Content-Length")) continue;
    if (!length.empty() && value != length) return "two different Content-Length values";
    length = value;
  }
  if (coded && !length.empty()) return "Content-Length together with Transfer-Encoding";
  return {};
}

Middleware BodyLimit() {
  return [](Request& request, Response& response, const Handler& next) -> Status {
    if (request.BodyTooLarge()) return Fail(NewHttpError(413));
    return next(request, response);
  };
}

class Exchange final : public Poco::Net::HTTPRequestHandler {
 public:
  Exchange(const Handler& chain, std::uint64_t max_body_bytes) : chain_(chain), max_body_bytes_(max_body_bytes) {}

  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    if (const std::string framing = FramingError(in); !framing.empty()) {
      // Refused before anything is read, and the connection ends with the answer: whatever
      // follows on it could be read as a request of its own.
      logs::Warn(Context(), "Request refused for its framing", {{"reason", framing}});
      out.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
      out.setKeepAlive(false);
      out.setContentType("application/json");
      const std::string body = "{\"message\":\"Bad Request\"}\n";
      out.setContentLength(static_cast<std::streamsize>(body.size()));
      out.send() << body;
      return;
    }
    const Request* current = nullptr;
    Response response(std::make_unique<ConnectionSink>(in, out, current), in.getMethod() == "HEAD");
    try {
      http::Header header;
      for (const auto& [name, value] : in) header.Add(name, value);
      std::optional<std::uint64_t> length;
      if (in.hasContentLength()) {
        length = static_cast<std::uint64_t>(in.getContentLength64());
      } else if (!in.getChunkedTransferEncoding()) {
        length = 0;  // neither a length nor chunks: no body
      }
      std::unique_ptr<api::ReadCloser> body;
      if (!length || *length > 0) body = std::make_unique<StreamBody>(in.stream());
      Request request(RequestLine{in.getMethod(), in.getURI(), PeerAddress(in.clientAddress())}, std::move(header),
                      std::move(body), length, max_body_bytes_);
      current = &request;
      Status served = chain_(request, response);
      if (!served) AnswerUnhandled(request, response, served.error());
      if (!response.Committed()) {
        if (auto sent = Empty(response, 200); !sent) response.Abort();
      }
      if (!request.BodyDone()) LingerOverUnreadBody(in);
    } catch (const std::exception& e) {
      // Failures outside the recovery step (building the request, answering an error).
      logs::Error(Context(), "Request failed outside its handler", {{"error", std::string(e.what())}});
      response.Abort();
    } catch (...) {
      logs::Error(Context(), "Request failed outside its handler");
      response.Abort();
    }
  }

 private:
  const Handler& chain_;
  std::uint64_t max_body_bytes_;
};

class ExchangeFactory final : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  ExchangeFactory(const Handler& chain, std::uint64_t max_body_bytes)
      : chain_(chain), max_body_bytes_(max_body_bytes) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Exchange(chain_, max_body_bytes_);
  }

 private:
  const Handler& chain_;
  std::uint64_t max_body_bytes_;
};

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

// True when the system can make IPv6 sockets.
bool HasIPv6() {
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// A socket listening on the host, or on every interface (IPv6 and IPv4 together where the
// system has IPv6) when the host is empty.
Poco::Net::ServerSocket Bind(const std::string& host, std::uint16_t port) {
  using Poco::Net::IPAddress;
  Poco::Net::ServerSocket socket;
  if (!host.empty()) {
    socket.bind(Poco::Net::SocketAddress(host, port), true, false);
  } else if (HasIPv6()) {
    socket.bind6(Poco::Net::SocketAddress(IPAddress::wildcard(IPAddress::IPv6), port), true, false, false);
  } else {
    socket.bind(Poco::Net::SocketAddress(IPAddress::wildcard(IPAddress::IPv4), port), true, false);
  }
  socket.listen(1024);
  return socket;
}

}  // namespace

struct Server::Impl {
  Handler chain;
  Router router;
  std::uint16_t port = 0;
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::HTTPServer> http;
  std::once_flag stopped;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

std::uint16_t Server::Port() const { return impl_->port; }

Result<std::unique_ptr<Server>> Server::Listen(const Context& ctx, const ServerOptions& options, Router router) {
  auto port = ParsePort(options.Port);
  if (!port) return Fail(port.error());

  auto impl = std::make_unique<Impl>();
  impl->router = std::move(router);
  std::vector<Middleware> middleware{SetTracingContext(), HandleError(options.Verbosity), BodyLimit()};
  if (options.ForwardClientIP) {
    middleware.push_back(ClientAddress(ctx, options.RealIPHeader, options.TrustedProxies));
  }
  std::shared_ptr<const api::Client> exchanger = options.StartupApiClient;
  if (!exchanger && options.Services) exchanger = options.Services->StartupApiClient();
  middleware.push_back(resolveAuthorization(NewClientTokenExchanger(std::move(exchanger))));
  const Router& routes = impl->router;
  impl->chain =
      Chain(middleware, [&routes](Request& request, Response& response) { return routes.Serve(request, response); });

  // A caller that goes away while its answer is written must cost a write error, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  const int threads = std::max(options.MaxThreads, 2);
  try {
    Poco::Net::ServerSocket socket = Bind(options.Host, *port);
    impl->port = socket.address().port();
    impl->pool = std::make_unique<Poco::ThreadPool>(2, threads, 60);
    auto* params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(threads);
    params->setMaxQueued(threads);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(10, 0));
    params->setSoftwareVersion("");
    impl->http = std::make_unique<Poco::Net::HTTPServer>(new ExchangeFactory(impl->chain, options.MaxBodyBytes),
                                                         *impl->pool, socket, params);
    impl->http->start();
  } catch (const Poco::Exception& e) {
    return Fail(fmt::format("listen tcp {}:{}: {}", options.Host, options.Port, e.displayText()));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Stop(std::chrono::milliseconds grace) {
  std::call_once(impl_->stopped, [this, grace] {
    if (!impl_->http) return;
    // The accept loop notices the stop when it wakes, which it does every quarter second or
    // at the next connection; knocking at the port wakes it at once.
    std::atomic<bool> done = false;
    std::jthread stopper([this, &done, grace] {
      if (grace.count() > 0) {
        impl_->http->stop();
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (impl_->http->currentConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      impl_->http->stopAll(true);
      done = true;
    });
    while (!done) {
      try {
        Poco::Net::StreamSocket knock;
        knock.connect(Poco::Net::SocketAddress("127.0.0.1", impl_->port), Poco::Timespan(0, 100000));
      } catch (const Poco::Exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stopper.join();
    impl_->pool->joinAll();
    impl_->http.reset();
  });
}

Result<Router> NewRouter(const ServerOptions& options) {
  std::shared_ptr<const ServiceFactory> services = options.Services;
  if (!services) {
    auto made = ServiceFactory::New(cli::RunSettings{});
    if (!made) return Fail(made.error());
    services = std::move(*made);
  }
  Router router;
  NV_TRY_STATUS(RegisterRoutes(router, options.EPrescriptionEnabled, NewHandlerSet(services)));
  router.SetFallback(ServeDocs);
  return router;
}

Status Run(const Context& ctx, const ServerOptions& options) {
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
  logs::Info(ctx, "Local API listening", {{"port", static_cast<std::int64_t>((*server)->Port())}});
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, ctx.StopToken(), [] { return false; });
  // Requests under way get a few seconds to finish.
  (*server)->Stop(std::chrono::seconds(5));
  return {};
}

}  // namespace norvanta::server
