#pragma once
// A scriptable fake of the Norvanta service for tests.
//
// Every base (API, document side, identity server, ...) listens on its own ephemeral loopback
// port. Tests script routes per base: a method and a pattern on the raw request path (and
// optionally on the raw query), each holding a sequence of answers; the last answer repeats once
// the sequence is used up. A route may also compute its answer from the request. Requests that
// match no route get 404 with an empty body. Every request is journaled exactly as it arrived:
// method, raw target (not decoded), headers with their case and repeats, body bytes. Bytes that
// arrive where a request should start and make none (a client that wrote something else into its
// connection) are journaled too, as a request with an empty method and target; they are answered
// 400 and the connection is closed.
//
// Patterns: '*' matches any run of characters ('/' included), everything else matches itself,
// so "/v1/documents/*" is a prefix form and "/v1/documents/*/claims" matches one or more
// segments in between. When several routes match, the one added last wins, so a test can
// override a route set up by its fixture.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvanta::fake {

// The service's bases. To add one: extend the enum, kAllBases and the name table in the .cpp.
enum class Base { Api, Document, Identity, OneShot, Partner, Store, ShortLinks };

inline constexpr Base kAllBases[] = {Base::Api,     Base::Document, Base::Identity,  Base::OneShot,
                                     Base::Partner, Base::Store,    Base::ShortLinks};

// How long a base keeps an idle connection open before it closes it.
inline constexpr std::chrono::seconds kKeepAlive{5};

// "api", "document", "identity", "oneshot", "partner", "store", "shortlinks".
std::string_view BaseName(Base base);
std::optional<Base> ParseBase(std::string_view name);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Base base = Base::Api;
  std::string method;
  std::string target;  // the request target exactly as sent: raw path and query
  Headers headers;     // as received: name case kept, repeats kept (grouped by name)
  std::string body;

  std::string Path() const;   // target before '?'
  std::string Query() const;  // raw text after '?', empty when none
  // The first value of the header (name compared without regard to case), "" when absent.
  std::string Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A body too large for a test to hold, made while it is sent: `head`, `piece` `count` times,
// then `tail`. Announced with its Content-Length, or sent chunked without one.
struct MadeBody {
  std::string head;
  std::string piece;
  std::uint64_t count = 0;
  std::string tail;
  bool announced = true;

  std::uint64_t Size() const { return head.size() + piece.size() * count + tail.size(); }
};

struct Answer {
  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before the answer is sent
  // Sent in place of `body` when set; the sending stops when the caller stops reading.
  std::shared_ptr<const MadeBody> made{};

  static Answer Json(int status, std::string body);  // with Content-Type application/json
  static Answer Text(int status, std::string body);  // with Content-Type text/plain
  static Answer Status(int status);                  // empty body
  static Answer Made(int status, MadeBody body);     // the body made while it is sent
};

using Handler = std::function<Answer(const Request&)>;

struct Route {
  Base base = Base::Api;
  std::string method;                // "" or "*": any method
  std::string path;                  // pattern on the raw path
  std::optional<std::string> query;  // pattern on the raw query; unset: any query
};

// True when `text` matches `pattern` ('*' matches any run of characters).
bool MatchPattern(std::string_view pattern, std::string_view text);

class FakeService {
 public:
  // Starts every base in `bases` (all by default) on 127.0.0.1 with ephemeral ports.
  FakeService();
  explicit FakeService(const std::vector<Base>& bases);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT" of a started base.
  std::string Url(Base base) const;
  std::uint16_t Port(Base base) const;
  std::vector<Base> Bases() const;

  // Adds a route answering with the answers in turn, the last one repeating.
  void On(const Route& route, std::vector<Answer> answers);
  void On(Base base, std::string method, std::string path, std::vector<Answer> answers);
  void On(Base base, std::string method, std::string path, Answer answer);
  // Adds a route whose answers are computed in turn, the last handler repeating.
  void OnHandlers(const Route& route, std::vector<Handler> handlers);
  void On(Base base, std::string method, std::string path, Handler handler);

  // Forgets every route (the journal stays).
  void ClearRoutes();

  // Copies of the journal: everything, or the requests of one base matching a method ("" or
  // "*": any) and a raw path pattern.
  std::vector<Request> Journal() const;
  std::vector<Request> Requests(Base base, std::string_view method = "", std::string_view path_pattern = "*") const;
  void ClearJournal();
  // Waits until the journal holds at least n requests; false on timeout.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until every connection accepted so far has ended: its caller closed it, and everything
  // the caller sent on it was read and journaled. False on timeout.
  bool WaitForConnectionsEnded(std::chrono::milliseconds timeout) const;

  // Called with every journaled request, on the serving thread (the binary writes its journal
  // file with it). Set before traffic starts.
  void SetObserver(std::function<void(const Request&)> observer);

  // Stops all bases; pending delays end at once. Called by the destructor.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvanta::fake
