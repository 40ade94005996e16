#include "platform/http/curl_transport.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <new>
#include <stop_token>

#include <fmt/format.h>
#include "platform/util/ascii_case.hpp"
#include "platform/util/byte_budget.hpp"
#include "platform/util/caller_watch.hpp"
#include "platform/util/huge_pages.hpp"

namespace norvanta::http {

namespace {

constexpr size_t kMaxIdleSessions = 8;
// The service's small answers (configuration, the user, statuses) are no documents: only an
// answer past this size counts against the documents' memory of the request's context.
constexpr std::uint64_t kUncountedAnswerBytes = 1 << 20;
// The most room an answer of unknown length is given at once, whatever its ceiling.
constexpr std::uint64_t kLargestRoomAtOnce = std::uint64_t{4} << 30;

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
  Response response;
  size_t max_body = 0;
  bool head = false;  // a HEAD request: a Content-Length announces no body
  bool too_large = false;
  // The documents' allowance of the request's context, when it has one: the body counts
  // against it as it arrives.
  util::DocumentCharge charge{nullptr};
  Err refused_body;
  const std::function<bool(std::string_view)>* allow_peer = nullptr;
  std::string refused_peer;
  // The request's sink, and how many body bytes went to it; what it refused.
  const BodySink* sink = nullptr;
  std::uint64_t sunk = 0;
  Err sink_failure;
};

// The connection's socket, closed on exec from the moment it exists: a child process started
// meanwhile does not hold the service's connection.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs once the connection stands, before the request goes out.
int OnConnected(void* user, char* primary_ip, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if ((*ex->allow_peer)(primary_ip)) return CURL_PREREQFUNC_OK;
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
    body.reserve(ex.max_body);
  } catch (const std::bad_alloc&) {
    return;
  }
  util::AdviseHugePages(body.data(), body.capacity());
}

// The body of a successful answer goes to the request's sink, when it has one.
bool ToSink(const Exchange& ex) { return ex.sink != nullptr && ex.response.status_line.starts_with('2'); }

size_t OnBody(char* data, size_t size, size_t count, void* user) {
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
  }
  ex->response.body.append(data, n);
  return n;
}

// Fills curl's upload buffer from the request's body source.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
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
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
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
      util::EqualFoldAscii(name, "Content-Length")) {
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
      ex->response.body.reserve(static_cast<size_t>(length));
      util::AdviseHugePages(ex->response.body.data(), ex->response.body.capacity());
    }
  }
  ex->response.header.Add(name, value);
  return n;
}

}  // namespace

struct CurlTransport::Session {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Session() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string MethodTitle(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out.push_back(i == 0 ? util::UpperAscii(c) : util::LowerAscii(c));
  }
  return out;
}

CurlTransport::CurlTransport() { GlobalInit(); }
CurlTransport::~CurlTransport() = default;

std::unique_ptr<CurlTransport::Session> CurlTransport::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  auto s = std::make_unique<Session>();
  s->multi = curl_multi_init();
  s->easy = curl_easy_init();
  if (!s->multi || !s->easy) return nullptr;
  return s;
}

void CurlTransport::Release(std::unique_ptr<Session> session) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdleSessions) idle_.push_back(std::move(session));
}

Result<Response> CurlTransport::RoundTrip(Request& request) {
  const std::string op = fmt::format("{} \"{}\"", MethodTitle(request.method), request.url);
  auto fail = [&](Err cause) { return Fail(Err::Wrap(op, std::move(cause))); };

  if (Err done = request.ctx.Error()) return fail(done);
  // The exchange waits on another process: a caller of the Local API that leaves meanwhile is
  // noticed from now on.
  util::WatchCallerNow(request.ctx);

  std::unique_ptr<Session> session = Acquire();
  if (!session) return fail(Err::New("unable to initialise the HTTP library"));
  CURL* easy = session->easy;
  CURLM* multi = session->multi;
  curl_easy_reset(easy);

  Exchange ex;
  ex.max_body = request.max_body_bytes;
  ex.charge = util::DocumentCharge(util::AllowanceOf(request.ctx),
                                   request.answer_is_record ? util::kRecordAnswerCopies : util::kDocumentCopies);
  ex.head = request.method == "HEAD";
  if (request.body_sink) ex.sink = &request.body_sink;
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
  if (request.allow_peer) {
    ex.allow_peer = &request.allow_peer;
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);
  }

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
      Release(std::move(session));
      return fail(Err::New("invalid header field " + name));
    }
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!request.header.Has(name)) append(std::string(name) + ":");
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  if (auto deadline = request.ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  Err ctx_err;
  if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    // A handle that can't run would leave the loop below waiting for nothing.
    return fail(Err::New(curl_multi_strerror(added)));
  }
  {
    // Cancellation interrupts the wait at once; the callback is gone before the session is
    // handed back.
    std::stop_callback wake(request.ctx.StopToken(), [multi] { curl_multi_wakeup(multi); });
    while (!finished) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (running == 0) {
        // Nothing runs and nothing finished: never wait on an idle handle.
        result = CURLE_FAILED_INIT;
        snprintf(errbuf, sizeof errbuf, "%s", "transfer ended without a result");
        break;
      }
      if ((ctx_err = request.ctx.Error())) break;
      curl_multi_poll(multi, nullptr, 0, 200, nullptr);
      if ((ctx_err = request.ctx.Error())) break;
    }
  }
  curl_multi_remove_handle(multi, easy);

  if (!ctx_err && result == CURLE_OPERATION_TIMEDOUT && request.ctx.Deadline()) {
    ctx_err = context::DeadlineExceeded;
  }
  if (ctx_err) {
    Release(std::move(session));
    return fail(ctx_err);
  }
  if (!ex.refused_peer.empty()) {
    Release(std::move(session));
    return fail(Err::New("connection to " + ex.refused_peer + " is not allowed"));
  }
  if (ex.refused_body) {
    Release(std::move(session));
    return fail(ex.refused_body);
  }
  if (ex.sink_failure) {
    // The sink's own failure, as it gave it.
    Release(std::move(session));
    return Fail(ex.sink_failure);
  }
  if (ex.too_large) {
    Release(std::move(session));
    return fail(Err::New(fmt::format("response body exceeds {} bytes", ex.max_body)));
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    Release(std::move(session));
    return fail(Err::New(std::move(text)));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Release(std::move(session));

  ex.response.status = static_cast<int>(status);
  ex.response.request_method = request.method;
  ex.response.request_url = request.url;
  return std::move(ex.response);
}

std::shared_ptr<Transport> DefaultTransport() {
  static const std::shared_ptr<Transport> transport = std::make_shared<CurlTransport>();
  return transport;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace norvanta::http
