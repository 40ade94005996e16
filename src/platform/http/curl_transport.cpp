#include "platform/http/curl_transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <new>
#include <stop_token>

#include <fmt/format.h>
#include "platform/context/caller_watch.hpp"
#include "platform/http/trust_store.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/memory/weighed_room.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::http {

struct CurlTransport::Session {
  // A connection of the session's connection cache, by its socket.
  struct PooledSocket {
    curl_socket_t fd = CURL_SOCKET_BAD;
    // Speaks HTTP/2, whose frames name the request they belong to: bytes that wait on it are the
    // protocol's own, never an answer to the next request.
    bool multiplexed = false;
    // The connection's TLS layer, when it speaks TLS through OpenSSL. What that layer has read
    // off the socket and not handed on (the rest of a record, or records read ahead) is as
    // much unread as what waits in the socket, and a look at the socket cannot see it.
    const SSL* tls = nullptr;
    // Speaks TLS through a library whose buffer cannot be looked into.
    bool tls_unseen = false;
  };

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // The sockets of the connections the cache holds: curl opens and closes them through the session.
  std::vector<PooledSocket> sockets;
  // The socket the session's last exchange went out on.
  curl_socket_t last_socket = CURL_SOCKET_BAD;
  // The store of authorities the session's TLS connections were last checked against, and
  // whether its connections may resume a TLS session of an earlier connection. A resumed session
  // is not checked again: once the authorities changed, the sessions kept from connections
  // checked against the earlier ones are never resumed.
  TrustStoreRef authorities;
  bool resumes_tls = true;
  ~Session() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

struct CurlTransport::Idle {
  PoolKey pool{};
  std::unique_ptr<Session> session;
  Clock::time_point since;
};

namespace {

using PooledSocket = CurlTransport::Session::PooledSocket;

// Sessions kept idle for later requests: at most this many in all, so that many callers of the
// Local API cannot pile up connections, and at most this many of one pool (its requests at once).
constexpr std::size_t kIdleSessions = 64;
constexpr std::size_t kIdleSessionsPerPool = 8;
// The connections one session keeps (one per origin its requests went to).
constexpr long kConnectionsPerSession = 4;
// A session idle this long is closed with its connections; a connection idle this long inside
// a session in use is not used again.
constexpr auto kIdleAge = std::chrono::seconds(60);
// The service's small answers (configuration, the user, statuses) are no documents: only an
// answer past this size counts against the documents' memory of the request's context.
constexpr std::uint64_t kUncountedAnswerBytes = 1 << 20;
// The most room an answer of unknown length is given at once, whatever its ceiling.
constexpr std::uint64_t kLargestRoomAtOnce = std::uint64_t{4} << 30;

// Counts the times a transport closed sessions for their age.
std::atomic<std::uint64_t> closed_for_age{0};

void GlobalInit() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Exchange {
  CurlTransport::Session* session = nullptr;
  Response response;
  size_t max_body = 0;
  bool head = false;  // a HEAD request: a Content-Length announces no body
  bool too_large = false;
  // The final answer's header block ended: the body (if any) is what comes next.
  bool headers_done = false;
  // The pooled connection the request was to go out on held bytes no request asked for: it was
  // closed unsent, and the request goes out again on a new connection.
  bool stale_connection = false;
  // The socket the request went out on, when it is one of the session's.
  curl_socket_t socket = CURL_SOCKET_BAD;
  // The documents' allowance of the request's context, when it has one: the body counts
  // against it as it arrives.
  memory::DocumentCharge charge{nullptr};
  Err refused_body;
  const std::function<bool(std::string_view)>* allow_peer = nullptr;
  std::string refused_peer;
  // The request's sink, and how many body bytes went to it; what it refused.
  const BodySink* sink = nullptr;
  std::uint64_t sunk = 0;
  Err sink_failure;
};

// The connection's socket, closed on exec from the moment it exists: a child process started
// meanwhile does not hold the service's connection. The session keeps it on its list while the
// connection lives.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const memory::NoRefusalHere in_curl;
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) static_cast<CurlTransport::Session*>(user)->sockets.push_back({fd});
  return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  auto& sockets = static_cast<CurlTransport::Session*>(user)->sockets;
  std::erase_if(sockets, [fd](const PooledSocket& s) { return s.fd == fd; });
  return ::close(fd);
}

// The numeric address and port of a socket's end, as curl names them.
bool SameEnd(const sockaddr_storage& end, std::string_view ip, int port) {
  char text[INET6_ADDRSTRLEN] = {0};
  int at = -1;
  if (end.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(end);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return false;
    at = ntohs(v4.sin_port);
  } else if (end.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(end);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return false;
    at = ntohs(v6.sin6_port);
  }
  return at == port && ip == text;
}

// The session's socket that joins the two ends curl reports for the connection.
PooledSocket* FindSocket(CurlTransport::Session& session, std::string_view local_ip, int local_port,
                         std::string_view peer_ip, int peer_port) {
  for (PooledSocket& s : session.sockets) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (SameEnd(local, local_ip, local_port) && SameEnd(peer, peer_ip, peer_port)) return &s;
  }
  return nullptr;
}

// Notes the connection's TLS layer, as curl reports it for the connection the exchange stands on.
void NoteTls(CURL* easy, PooledSocket& socket) {
  socket.tls = nullptr;
  socket.tls_unseen = false;
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->internals == nullptr) {
    return;  // no TLS on this connection
  }
  if (info->backend == CURLSSLBACKEND_OPENSSL) {
    socket.tls = static_cast<const SSL*>(info->internals);
  } else {
    socket.tls_unseen = true;
  }
}

// True when a connection can carry another request: nothing waits to be read on it, neither in
// the socket nor in its TLS layer. Bytes no request asked for (an answer sent twice, whether
// late or with the answer's own body in one TLS record, a byte past the announced length, a
// "408" sent before the server closed it) would be read as the next request's answer, and the
// peer's end or an error means it is gone. A connection whose TLS layer cannot be looked into
// is taken as holding bytes.
bool ReadyForRequest(const PooledSocket& socket) {
  if (socket.multiplexed) return true;
  if (socket.tls_unseen) return false;
  if (socket.tls != nullptr && (SSL_pending(socket.tls) > 0 || SSL_has_pending(socket.tls) != 0)) return false;
  char byte = 0;
  const ssize_t n = ::recv(socket.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Runs once the connection stands, before the request goes out, also on a connection taken from
// the pool. One that holds bytes no request asked for ends the exchange unsent; curl then closes
// it, and the request goes out on a new connection.
int BeforeRequest(void* user, char* primary_ip, char* local_ip, int primary_port, int local_port) {
  const memory::NoRefusalHere in_curl;
  auto* ex = static_cast<Exchange*>(user);
  PooledSocket* socket = FindSocket(*ex->session, local_ip, local_port, primary_ip, primary_port);
  ex->socket = socket != nullptr ? socket->fd : CURL_SOCKET_BAD;
  if (socket != nullptr) NoteTls(ex->session->easy, *socket);
  long opened = 0;
  curl_easy_getinfo(ex->session->easy, CURLINFO_NUM_CONNECTS, &opened);
  // A connection opened for this request has had no answer on it yet. A pooled one that cannot
  // be looked at is not used either.
  const bool reused = opened == 0;
  if (reused && (socket == nullptr || !ReadyForRequest(*socket))) {
    ex->stale_connection = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (ex->allow_peer == nullptr || (*ex->allow_peer)(primary_ip)) return CURL_PREREQFUNC_OK;
  ex->refused_peer = primary_ip;
  return CURL_PREREQFUNC_ABORT;
}

// An answer that announced no length and outgrows its room gets room up to its ceiling at once
// (only the pages its bytes land on are used), so that it is not copied again each time it
// doubles. Where that much cannot be had, it grows as usual.
void GrowOnce(Exchange& ex, std::uint64_t total) {
  std::string& body = ex.response.body;
  if (total <= body.capacity() || ex.max_body == 0 || ex.max_body > kLargestRoomAtOnce) return;
  try {
    // Room the body can do without: where the request's memory has no room for it, it grows as
    // usual.
    const memory::TentativeAllocation can_do_without;
    body.reserve(ex.max_body);
  } catch (const std::bad_alloc&) {
    return;
  }
  memory::AdviseHugePages(body.data(), body.capacity());
}

// The body of a successful answer goes to the request's sink, when it has one.
bool ToSink(const Exchange& ex) { return ex.sink != nullptr && ex.response.status_line.starts_with('2'); }

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  const memory::NoRefusalHere in_curl;
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ToSink(*ex)) {
    if (ex->max_body != 0 && ex->sunk + n > ex->max_body) {
      ex->too_large = true;
      return 0;
    }
    ex->sunk += n;
    if (auto taken = (*ex->sink)(std::string_view(data, n)); !taken) {
      ex->sink_failure = taken.error();
      return 0;
    }
    return n;
  }
  if (ex->max_body != 0 && ex->response.body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;  // aborts the transfer
  }
  if (const std::uint64_t total = ex->response.body.size() + n; total > kUncountedAnswerBytes) {
    if (auto counted = ex->charge.CountUpTo(total); !counted) {
      ex->refused_body = counted.error();
      return 0;
    }
    GrowOnce(*ex, total);
    // Room the body grows to is weighed before it is taken: a document downloaded past the
    // memory there is would be filled past it, and nothing here may be refused.
    if (std::string& body = ex->response.body; total > body.capacity()) {
      if (auto weighed = memory::ReserveWeighed(body, std::max<std::size_t>(total, 2 * body.capacity())); !weighed) {
        ex->refused_body = weighed.error();
        return 0;
      }
    }
  }
  ex->response.body.append(data, n);
  return n;
}

// Fills curl's upload buffer from the request's body source.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  const memory::NoRefusalHere in_curl;
  return static_cast<BodySource*>(user)->Read(std::span<char>(buffer, size * count));
}

// Curl goes back to the body's start when it sends the request again on a new connection.
int OnUploadSeek(void* user, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<BodySource*>(user)->Rewind();
  return CURL_SEEKFUNC_OK;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const memory::NoRefusalHere in_curl;
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    // The end of a header block; an interim answer's is followed by another block.
    ex->headers_done = !ex->response.status_line.starts_with('1');
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line (an interim 1xx answer came before): start the fields afresh.
    ex->response.header = Header();
    const size_t space = line.find(' ');
    std::string_view status = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
    ex->response.status_line = std::string(Trim(status));
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  // A final answer announcing a body past the ceiling is refused before any of it is read.
  if (ex->max_body != 0 && !ex->head && !ex->response.status_line.starts_with('1') &&
      strings::EqualFoldAscii(name, "Content-Length")) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if ((ec == std::errc() && end == value.data() + value.size() && length > ex->max_body) ||
        ec == std::errc::result_out_of_range) {
      ex->too_large = true;
      return 0;  // aborts the transfer
    }
    // Room for the announced body at once: grown piece by piece, a large body would briefly
    // take up to twice its size. Pages are only used as the body arrives, huge ones for a
    // document. A body going to the sink takes none.
    if (ec == std::errc() && end == value.data() + value.size() && !ToSink(*ex)) {
      if (auto counted = length > kUncountedAnswerBytes ? ex->charge.CountUpTo(length) : Status{}; !counted) {
        ex->refused_body = counted.error();
        return 0;
      }
      std::string& body = ex->response.body;
      if (length <= kUncountedAnswerBytes) {
        body.reserve(static_cast<size_t>(length));
      } else if (auto weighed = memory::ReserveWeighed(body, static_cast<size_t>(length)); !weighed) {
        ex->refused_body = weighed.error();
        return 0;
      }
      memory::AdviseHugePages(body.data(), body.capacity());
    }
  }
  ex->response.header.Add(name, value);
  return n;
}

}  // namespace

std::string MethodTitle(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out.push_back(i == 0 ? strings::UpperAscii(c) : strings::LowerAscii(c));
  }
  return out;
}

CurlTransport::CurlTransport() { GlobalInit(); }
CurlTransport::~CurlTransport() = default;

std::unique_ptr<CurlTransport::Session> CurlTransport::Acquire(const PoolKey& pool) {
  {
    std::lock_guard lock(mu_);
    // The pool's most recently used session: its connections are the likeliest to be open still.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->pool == pool) {
        auto s = std::move(it->session);
        idle_.erase(std::next(it).base());
        return s;
      }
    }
  }
  auto s = std::make_unique<Session>();
  s->multi = curl_multi_init();
  s->easy = curl_easy_init();
  if (!s->multi || !s->easy) return nullptr;
  curl_multi_setopt(s->multi, CURLMOPT_MAXCONNECTS, kConnectionsPerSession);
  return s;
}

void CurlTransport::Release(const PoolKey& pool, std::unique_ptr<Session> session) {
  // Once an answer has ended, bytes that wait on its connection belong to no request: the
  // connection is closed with its session rather than kept.
  const auto last = std::ranges::find(session->sockets, session->last_socket, &PooledSocket::fd);
  if (last != session->sockets.end() && !ReadyForRequest(*last)) return;
  std::vector<std::unique_ptr<Session>> closed;  // closed once the lock is let go
  {
    std::lock_guard lock(mu_);
    idle_.push_back({pool, std::move(session), Clock::now()});
    const auto of_pool = [&pool](const Idle& idle) { return idle.pool == pool; };
    if (static_cast<std::size_t>(std::ranges::count_if(idle_, of_pool)) > kIdleSessionsPerPool) {
      const auto oldest = std::ranges::find_if(idle_, of_pool);
      closed.push_back(std::move(oldest->session));
      idle_.erase(oldest);
    }
    if (idle_.size() > kIdleSessions) {
      closed.push_back(std::move(idle_.front().session));
      idle_.erase(idle_.begin());
    }
    if (!expiry_.joinable()) expiry_ = std::jthread([this](const std::stop_token& stop) { CloseExpired(stop); });
  }
  idle_changed_.notify_all();
}

void CurlTransport::CloseExpired(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (idle_.empty()) {
      idle_changed_.wait(lock, stop, [this] { return !idle_.empty(); });
    } else {
      idle_changed_.wait_until(lock, stop, idle_.front().since + kIdleAge, [] { return false; });
    }
    std::vector<std::unique_ptr<Session>> expired;
    const auto now = Clock::now();
    while (!idle_.empty() && now - idle_.front().since >= kIdleAge) {
      expired.push_back(std::move(idle_.front().session));
      idle_.erase(idle_.begin());
    }
    lock.unlock();
    if (!expired.empty()) {
      expired.clear();
      closed_for_age.fetch_add(1, std::memory_order_relaxed);
    }
    lock.lock();
  }
}

namespace {

// The state of one exchange of the request, afresh.
Exchange StartExchange(Request& request, CurlTransport::Session& session) {
  Exchange ex;
  ex.session = &session;
  ex.max_body = request.max_body_bytes;
  ex.charge = memory::DocumentCharge(memory::AllowanceOf(request.ctx),
                                     request.answer_is_record ? memory::kRecordAnswerCopies : memory::kDocumentCopies);
  ex.head = request.method == "HEAD";
  if (request.body_sink) ex.sink = &request.body_sink;
  if (request.allow_peer) ex.allow_peer = &request.allow_peer;
  return ex;
}

struct Performed {
  CURLcode result = CURLE_OK;
  Err ctx_err;  // the context ended first
};

// Runs the session's transfer to its end, or until the context ends.
Performed Perform(CurlTransport::Session& session, const Context& ctx, char* errbuf) {
  CURL* easy = session.easy;
  CURLM* multi = session.multi;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  }
  Performed out;
  if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    // A handle that can't run would leave the loop below waiting for nothing.
    out.result = CURLE_FAILED_INIT;
    snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(added));
    return out;
  }
  {
    // Cancellation interrupts the wait at once; the callback is gone before the session is
    // handed back.
    std::stop_callback wake(ctx.StopToken(), [multi] { curl_multi_wakeup(multi); });
    for (bool finished = false; !finished;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        out.result = CURLE_FAILED_INIT;
        snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          out.result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (running == 0) {
        // Nothing runs and nothing finished: never wait on an idle handle.
        out.result = CURLE_FAILED_INIT;
        snprintf(errbuf, CURL_ERROR_SIZE, "%s", "transfer ended without a result");
        break;
      }
      if ((out.ctx_err = ctx.Error())) break;
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
      if ((out.ctx_err = ctx.Error())) break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return out;
}

// Notes whether the connection on `fd` speaks HTTP/2, as the answer it carried shows.
void RememberProtocol(CurlTransport::Session& session, curl_socket_t fd) {
  long version = 0;
  curl_easy_getinfo(session.easy, CURLINFO_HTTP_VERSION, &version);
  for (PooledSocket& s : session.sockets) {
    if (s.fd == fd) s.multiplexed = version == CURL_HTTP_VERSION_2_0;
  }
}

bool IsHttps(std::string_view url) { return url.size() > 6 && strings::EqualFoldAscii(url.substr(0, 6), "https:"); }

// Sends the request on the session and reads its answer; `op` names the request in errors.
Result<Response> Carry(CurlTransport::Session& session, Request& request, const std::string& op) {
  auto fail = [&](Err cause) { return Fail(Err::Wrap(op, std::move(cause))); };
  CURL* easy = session.easy;
  curl_easy_reset(easy);
  session.last_socket = CURL_SOCKET_BAD;

  Exchange ex = StartExchange(request, session);
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &session);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &session);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(kIdleAge.count()));
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &BeforeRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
  // Its TLS connections check their peer against the process's authorities as they stand.
  if (TrustStoreRef authorities = IsHttps(request.url) ? TrustProcessAuthorities(easy) : nullptr) {
    if (session.authorities && session.authorities.get() != authorities.get()) session.resumes_tls = false;
    session.authorities = std::move(authorities);
  }
  if (!session.resumes_tls) curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);

  const std::string& m = request.method;
  if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body_source) {
    // Made while it is sent, from its start.
    BodySource* source = request.body_source.get();
    source->Rewind();
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source->Size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &OnUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, source);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &OnUploadSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, source);
  } else if (m == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (!request.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // Only the request's own fields leave: no default Accept, Expect or form Content-Type.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto append = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  for (const auto& [name, value] : request.header.Fields()) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return fail(Err::New("invalid header field " + name));
    }
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!request.header.Has(name)) append(std::string(name) + ":");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  Performed performed = Perform(session, request.ctx, errbuf);
  if (ex.stale_connection && !performed.ctx_err) {
    // Nothing of the request went out: it goes out now, as it is, on a connection of its own.
    ex = StartExchange(request, session);
    errbuf[0] = '\0';
    if (request.body_source) request.body_source->Rewind();
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    performed = Perform(session, request.ctx, errbuf);
  }
  auto [result, ctx_err] = performed;
  if (result == CURLE_OK && ex.socket != CURL_SOCKET_BAD) RememberProtocol(session, ex.socket);
  session.last_socket = ex.socket;

  if (!ctx_err && result == CURLE_OPERATION_TIMEDOUT && request.ctx.Deadline()) {
    ctx_err = context::DeadlineExceeded;
  }
  if (ctx_err) return fail(ctx_err);
  if (!ex.refused_peer.empty()) return fail(Err::New("connection to " + ex.refused_peer + " is not allowed"));
  if (ex.refused_body) return fail(ex.refused_body);
  if (ex.sink_failure) {
    // The sink's own failure, as it gave it.
    return Fail(ex.sink_failure);
  }
  if (ex.too_large) return fail(Err::New(fmt::format("response body exceeds {} bytes", ex.max_body)));
  if (result == CURLE_OUT_OF_MEMORY && !ex.headers_done) {
    // Curl's answer to a header line past its bound (100 KiB), not a shortage of memory.
    return fail(Err::New("the answer's headers are too large"));
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    return fail(Err::New(std::move(text)));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

  ex.response.status = static_cast<int>(status);
  ex.response.request_method = request.method;
  ex.response.request_url = request.url;
  return std::move(ex.response);
}

}  // namespace

Result<Response> CurlTransport::RoundTrip(Request& request) {
  const std::string op = fmt::format("{} \"{}\"", MethodTitle(request.method), request.url);
  if (Err done = request.ctx.Error()) return Fail(Err::Wrap(op, done));
  // The exchange waits on another process: a caller of the Local API that leaves meanwhile is
  // noticed from now on.
  context::WatchCallerNow(request.ctx);

  const PoolKey pool = ConnectionPoolOf(request.ctx);
  std::unique_ptr<Session> session = Acquire(pool);
  if (!session) return Fail(Err::Wrap(op, Err::New("unable to initialise the HTTP library")));
  Result<Response> answer = Carry(*session, request, op);
  Release(pool, std::move(session));
  return answer;
}

std::uint64_t SessionsClosedForAge() { return closed_for_age.load(std::memory_order_relaxed); }

std::shared_ptr<Transport> DefaultTransport() {
  static const std::shared_ptr<Transport> transport = std::make_shared<CurlTransport>();
  return transport;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace norvanta::http
