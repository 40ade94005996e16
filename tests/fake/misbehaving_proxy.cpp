/*
 * Relays HTTP requests from a caller to one upstream port on the loopback address and, for paths
 * that match a pattern, sends bytes the caller did not ask for. An acceptor thread starts one
 * thread per connection, which reads a whole request, fetches the answer over a fresh upstream
 * connection and passes it on, then misbehaves in the configured way. The settings and the TLS
 * identity are fixed before the acceptor starts and are read without a lock. Counters, open
 * sockets and recorded headers are shared under one mutex, and a condition variable announces
 * changes to the waiting methods.
 */
#include "fake/misbehaving_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "fake/fake_service.hpp"
#include "fake/test_certificate.hpp"

namespace norvanta::fake {

// The proxy's own TLS identity: a key and a self-signed certificate for 127.0.0.1.
struct TlsIdentity {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{nullptr, &SSL_CTX_free};
  std::string certificate_pem;
};

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kTimeoutAnswer =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Loops because send may take just part of the bytes. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A head's fields but those named in `dropped` (lower case), with `added` lines after them.
struct Head {
  std::string first_line;
  std::vector<std::string> fields;  // "Name: value"
  // The name must be passed in lower case, since only the field's side is lowered. An absent field
  // and an empty value both give "".
  std::string Value(std::string_view lower_name) const {
    for (const auto& f : fields) {
      const auto colon = f.find(':');
      if (colon != std::string::npos && Lower(f.substr(0, colon)) == lower_name) {
        const auto start = f.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : f.substr(start);
      }
    }
    return "";
  }
  std::string Text(const std::vector<std::string_view>& dropped, const std::vector<std::string>& added) const {
    std::string out = first_line + "\r\n";
    for (const auto& f : fields) {
      const std::string name = Lower(f.substr(0, f.find(':')));
      if (std::ranges::find(dropped, name) == dropped.end()) out += f + "\r\n";
    }
    for (const auto& line : added) out += line + "\r\n";
    // The last line already ends in CRLF, so this second one makes the blank line that closes the
    // head, even with no fields left.
    return out + "\r\n";
  }
};

TlsIdentity MakeTlsIdentity(Tls tls) {
  const TestCertificate own = MakeTestCertificate();
  TlsIdentity identity;
  identity.ctx.reset(SSL_CTX_new(TLS_server_method()));
  // Used as both minimum and maximum, so the handshake succeeds with exactly this version or not
  // at all.
  const int version = tls == Tls::kTls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  if (!identity.ctx || SSL_CTX_set_min_proto_version(identity.ctx.get(), version) != 1 ||
      SSL_CTX_set_max_proto_version(identity.ctx.get(), version) != 1 ||
      SSL_CTX_use_certificate(identity.ctx.get(), own.certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(identity.ctx.get(), own.key.get()) != 1) {
    throw std::runtime_error("misbehaving proxy: cannot set up TLS");
  }
  identity.certificate_pem = own.pem;
  return identity;
}

// The caller's side of a connection, plain or TLS. Each Send is one write: one TLS record.
class CallerStream {
 public:
  // Takes ownership of `ssl` (null means plain) but not of `fd`, which the connection's thread
  // closes after the stream is gone.
  CallerStream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl, &SSL_free) {}
  int Fd() const { return fd_; }
  bool Send(std::string_view bytes) {
    if (!ssl_) return SendAll(fd_, bytes);
    // An empty write counts as success without calling SSL_write, whose result for zero bytes
    // would not be positive.
    return bytes.empty() || SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  ssize_t Recv(char* buffer, std::size_t size) {
    if (!ssl_) return ::recv(fd_, buffer, size, 0);
    return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
  }
  // Bytes of the caller's that the TLS layer holds already.
  bool Buffered() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }

 private:
  int fd_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
};

// Expects the head without its closing blank line. "GET / HTTP/1.1\r\nHost: a" gives that first
// line and the one field "Host: a"; the last field has no CRLF after it, so npos ends the loop.
Head ParseHead(std::string_view text) {
  Head head;
  std::size_t at = text.find("\r\n");
  head.first_line = std::string(text.substr(0, at));
  while (at != std::string_view::npos && at + 2 < text.size()) {
    const std::size_t next = text.find("\r\n", at + 2);
    head.fields.emplace_back(text.substr(at + 2, next == std::string_view::npos ? next : next - at - 2));
    at = next;
  }
  return head;
}

}  // namespace

struct MisbehavingProxy::Impl {
  std::uint16_t upstream_port = 0;
  Misbehaviour misbehaviour = Misbehaviour::kRepeatAnswer;
  std::string paths;
  std::chrono::milliseconds idle_limit{0};
  Tls tls = Tls::kNone;
  TlsIdentity identity;

  int listener = -1;
  std::uint16_t port = 0;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  int stray = 0;
  int connections = 0;
  std::vector<std::vector<std::string>> authorizations;  // by connection
  // Sockets of the connections still being served; the destructor shuts these down to wake threads
  // blocked in a read.
  std::vector<int> callers;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void CountStray() {
    std::lock_guard lock(mu);
    ++stray;
    changed.notify_all();
  }

  // Waits `d` unless the proxy stops first; false when it stops.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !changed.wait_for(lock, d, [this] { return stopping; });
  }

  // The base's answer to `request`, framed for a kept-alive connection; empty when none came.
  std::string AskUpstream(const std::string& request) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(upstream_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && SendAll(fd, request)) {
      char buffer[65536];
      // Reads until the base closes, which works because Serve puts "Connection: close" into the
      // request.
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const std::size_t end = answer.find(kHeadEnd);
    if (end == std::string::npos) return "";
    const Head head = ParseHead(std::string_view(answer).substr(0, end));
    const std::string body = answer.substr(end + kHeadEnd.size());
    std::vector<std::string> added;
    // An answer delimited only by the closing of its connection would have no visible end on the
    // kept-alive caller side, so its length is stated here.
    if (head.Value("content-length").empty() && head.Value("transfer-encoding").empty()) {
      added.push_back("Content-Length: " + std::to_string(body.size()));
    }
    return head.Text({"connection", "keep-alive"}, added) + body;
  }

  // Handles the requests of one connection in turn, and returns when the caller is gone, upstream
  // gives no answer, the proxy stops or the idle timeout was sent. Bytes read past one request
  // stay in `pending` for the next.
  void Serve(CallerStream& caller, std::size_t connection) {
    std::string pending;  // bytes of the caller not yet passed on
    std::string owed;     // an answer to send again before the next one
    char buffer[65536];
    // The last answer was to a request whose path the proxy misbehaves on.
    bool misbehaved = false;
    for (;;) {
      std::size_t end;
      while ((end = pending.find(kHeadEnd)) == std::string::npos) {
        // The idle timeout applies just between requests: once part of a head has arrived, in
        // `pending` or in the TLS layer, the proxy goes on reading. If poll reports anything but a
        // timeout, Recv finds out what happened.
        if (misbehaviour == Misbehaviour::kTimeoutWhenIdle && misbehaved && pending.empty() && !caller.Buffered()) {
          pollfd p{caller.Fd(), POLLIN, 0};
          const int ready = ::poll(&p, 1, static_cast<int>(idle_limit.count()));
          if (ready == 0) {
            if (caller.Send(kTimeoutAnswer)) CountStray();
            return;
          }
        }
        const ssize_t n = caller.Recv(buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      const Head head = ParseHead(std::string_view(pending).substr(0, end));
      // The leading "0" makes a missing header parse as 0 instead of throwing, and leaves numbers
      // unchanged: "012" is 12 in base ten.
      const std::size_t length = std::stoul("0" + head.Value("content-length"));
      const std::size_t whole = end + kHeadEnd.size() + length;
      while (pending.size() < whole) {
        const ssize_t n = caller.Recv(buffer, sizeof buffer);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      {
        // The lock is needed even for this connection's own entry, because the acceptor may grow
        // the outer vector and move its elements.
        std::lock_guard lock(mu);
        authorizations[connection].push_back(head.Value("authorization"));
      }
      const std::string request = head.Text({"connection", "keep-alive"}, {"Connection: close"}) +
                                  pending.substr(end + kHeadEnd.size(), length);
      pending.erase(0, whole);
      if (!owed.empty()) {
        // Sent after the next request was read and before its own answer, so the caller meets the
        // old answer where it expects the new one.
        if (!caller.Send(owed)) return;
        CountStray();
        owed.clear();
      }
      const std::string answer = AskUpstream(request);
      if (answer.empty()) return;

      const std::string target = head.first_line.substr(head.first_line.find(' ') + 1);
      // From "GET /a?b=1 HTTP/1.1" the target text starts at "/a?b=1", and cutting at the first
      // space or '?' leaves "/a".
      const std::string path = target.substr(0, target.find_first_of(" ?"));
      const bool misbehaves = MatchPattern(paths, path);
      misbehaved = misbehaves;
      if (misbehaves && misbehaviour == Misbehaviour::kRepeatWithBody) {
        const std::size_t body_at = answer.find(kHeadEnd) + kHeadEnd.size();
        // The head goes out alone; the rest of the body and the complete second answer then share
        // one write, so under TLS the surplus sits in the same record as the body.
        if (!caller.Send(answer.substr(0, body_at)) || !caller.Send(answer.substr(body_at) + answer)) return;
        CountStray();
        continue;
      }
      if (!caller.Send(answer)) return;
      if (!misbehaves) continue;
      if (misbehaviour == Misbehaviour::kRepeatAnswer) {
        // The pause separates the repeat from the answer proper. It ends early when the proxy
        // stops, and then nothing more is sent.
        if (!Pause(std::chrono::milliseconds(100)) || !caller.Send(answer)) return;
        CountStray();
      } else if (misbehaviour == Misbehaviour::kByteAfterAnswer) {
        if (!Pause(std::chrono::milliseconds(50)) || !caller.Send("x")) return;
        CountStray();
      } else if (misbehaviour == Misbehaviour::kRepeatAfterNextRequest) {
        // Kept until another request arrives; if none does, it is neither sent nor counted.
        owed = answer;
      }
    }
  }

  // Serves the connection on `fd`, through TLS when the proxy speaks it.
  void Serve(int fd, std::size_t connection) {
    // A write to a caller that went away fails; it does not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // SendAll suppresses the signal per call, but SSL_write has no such flag. The mask changes for
    // this thread alone.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL* ssl = nullptr;
    if (tls != Tls::kNone) {
      ssl = SSL_new(identity.ctx.get());
      if (ssl == nullptr) return;
      SSL_set_fd(ssl, fd);
    }
    CallerStream caller(fd, ssl);
    if (ssl != nullptr && SSL_accept(ssl) != 1) return;
    Serve(caller, connection);
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // the listener was shut down
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mu);
      // The destructor sets `stopping` and shuts down the known callers under this lock. A
      // connection accepted after that would be missed and its thread never woken, so it is closed
      // here.
      if (stopping) {
        ::close(fd);
        return;
      }
      // The count before the increment is also the index of the entry added next, which ties a
      // connection to its recorded headers.
      const auto connection = static_cast<std::size_t>(connections++);
      authorizations.emplace_back();
      callers.push_back(fd);
      threads.emplace_back([this, fd, connection] {
        Serve(fd, connection);
        {
          std::lock_guard done(mu);
          // Removed before the close: once closed, the number can be reused, and the destructor
          // could shut down an unrelated socket.
          std::erase(callers, fd);
        }
        changed.notify_all();
        ::close(fd);
      });
    }
  }
};

MisbehavingProxy::MisbehavingProxy(std::string upstream, Misbehaviour misbehaviour, std::string paths, Tls tls,
                                   std::chrono::milliseconds idle_limit)
    : impl_(std::make_unique<Impl>()) {
  impl_->upstream_port = static_cast<std::uint16_t>(std::stoi(upstream.substr(upstream.rfind(':') + 1)));
  impl_->misbehaviour = misbehaviour;
  impl_->paths = std::move(paths);
  impl_->idle_limit = idle_limit;
  impl_->tls = tls;
  if (tls != Tls::kNone) impl_->identity = MakeTlsIdentity(tls);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  // The port in `at` is zero, so the system picks a free one; getsockname writes it back into
  // `at`.
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    ::close(impl_->listener);
    throw std::runtime_error("misbehaving proxy: cannot listen on the loopback address");
  }
  impl_->port = ntohs(at.sin_port);
  // Started last, since its threads read the fields set above without locking.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

MisbehavingProxy::~MisbehavingProxy() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (int fd : impl_->callers) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  ::shutdown(impl_->listener, SHUT_RDWR);
  // The acceptor is joined first because it appends to `threads`; after that the list is final.
  // The mutex is not held here, as finishing threads need it. The listener is closed last, when no
  // accept can still be using its number.
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  ::close(impl_->listener);
}

std::string MisbehavingProxy::Url() const {
  return (impl_->tls == Tls::kNone ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(impl_->port);
}

// Empty when the proxy was made without TLS.
std::string MisbehavingProxy::CertificatePem() const { return impl_->identity.certificate_pem; }

int MisbehavingProxy::StraySends() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stray;
}

// A send is counted after it succeeds, so a caller may see the bytes before the count rises;
// waiting here closes that gap. Gives up with false after two minutes.
bool MisbehavingProxy::WaitForStraySends(int n) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::minutes(2), [&] { return impl_->stray >= n; });
}

int MisbehavingProxy::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// A connection stops counting when its thread has finished serving it, not at the moment the
// caller closes its end.
bool MisbehavingProxy::WaitForOpenConnectionsAtMost(int n) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::minutes(2),
                                 [&] { return static_cast<int>(impl_->callers.size()) <= n; });
}

std::vector<std::vector<std::string>> MisbehavingProxy::AuthorizationsByConnection() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorizations;
}

}  // namespace norvanta::fake
