// The memory for requests' documents: bodies read and links downloaded count against the
// request's limit (413 past it) and the server's budget (503 with Retry-After when it is full),
// and everything a request held is given back when it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "operations/inputs/input_file.hpp"
#include "platform/errors/error.hpp"
#include "platform/util/byte_budget.hpp"
#include "platform/util/url.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/raw_connection.hpp"
#include "server/route_fixture.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;
using namespace std::chrono_literals;

TEST(ByteAllowance, CountsWithinItsLimitAndTheBudgetAndGivesBackAtItsEnd) {
  auto budget = std::make_shared<util::ByteBudget>(100);
  {
    util::ByteAllowance first(budget, 60);
    ASSERT_TRUE(first.Take(50));
    auto over_limit = first.Take(11);
    ASSERT_FALSE(over_limit);
    EXPECT_TRUE(errors::Is(over_limit.error(), util::ErrRequestDocumentsTooLarge));
    EXPECT_EQ(first.Held(), 50u);

    // The youngest that cannot grow is refused, holds nothing, and stays refused.
    util::ByteAllowance second(budget, 60);
    auto over_budget = second.Take(51);
    ASSERT_FALSE(over_budget);
    EXPECT_TRUE(errors::Is(over_budget.error(), util::ErrDocumentMemoryExhausted));
    EXPECT_EQ(second.Held(), 0u) << "a refused take counted";
    EXPECT_FALSE(second.Take(1));
    util::ByteAllowance third(budget, 60);
    EXPECT_TRUE(third.Take(50));
    EXPECT_EQ(budget->InUse(), 100u);
    // Sizes that would wrap around are refused, not counted.
    EXPECT_FALSE(third.Take(~std::uint64_t{0}));

    // More than the whole budget could ever hold is too large, not a matter of waiting.
    util::ByteAllowance generous(budget, 1000);
    auto never = generous.Take(101);
    ASSERT_FALSE(never);
    EXPECT_TRUE(errors::Is(never.error(), util::ErrRequestDocumentsTooLarge));
    EXPECT_FALSE(util::DocumentCharge(&generous).Admits(34));
    EXPECT_TRUE(util::DocumentCharge(&generous).Admits(33));
  }
  EXPECT_EQ(budget->InUse(), 0u);
}

// When a growing share meets the budget, the youngest of the growing requests is refused at
// once: its share is free before the older one's count returns, and it is told through its hook
// (with what was asked and what was free) whatever it is doing.
TEST(ByteAllowance, TheYoungestGrowingShareIsRefusedAtOnceForAnOlderOne) {
  auto budget = std::make_shared<util::ByteBudget>(100);
  util::ByteAllowance older(budget, 100);
  util::ByteAllowance younger(budget, 100);
  std::vector<util::Refusal> told;
  younger.OnRefused([&told](const util::Refusal& refusal) { told.push_back(refusal); });
  ASSERT_TRUE(older.Take(30));
  ASSERT_TRUE(younger.Take(60));
  ASSERT_TRUE(older.Take(40)) << "the older request waited for, or was refused instead of, the younger";
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Asked, 40u);
  EXPECT_EQ(told[0].Free, 10u);
  EXPECT_EQ(younger.Held(), 0u);
  EXPECT_EQ(budget->InUse(), 70u);
  EXPECT_FALSE(younger.Take(1)) << "a refused request went on counting";
}

// A reservation stays whole while its document can arrive within the pace's horizon; once it is
// behind that pace and the budget is wanted, what it has not received goes back, the slowest
// first and only as much as is wanted, and it grows like a document of unknown length from then.
TEST(ByteAllowance, ReservationsBehindTheirPaceGiveBackWhatHasNotArrivedWhenTheBudgetIsWanted) {
  util::ReservationPace pace;
  pace.Grace = std::chrono::milliseconds(0);
  pace.Horizon = std::chrono::hours(1);
  auto budget = std::make_shared<util::ByteBudget>(1000, pace);
  util::ByteAllowance on_pace(budget, 1000);
  util::ByteAllowance silent(budget, 1000);
  util::ByteAllowance trickling(budget, 1000);
  ASSERT_TRUE(on_pace.Reserve(400));
  ASSERT_TRUE(on_pace.Take(399));  // all but a byte arrived at once
  ASSERT_TRUE(silent.Reserve(300));
  ASSERT_TRUE(trickling.Reserve(300));
  ASSERT_TRUE(trickling.Take(1));
  // Behind: a byte in the first tenth of a second leaves the rest days away.
  std::this_thread::sleep_for(100ms);

  util::ByteAllowance small(budget, 1000);
  ASSERT_TRUE(small.Reserve(200)) << "reservations far behind their pace kept a small document out";
  EXPECT_EQ(silent.Held(), 0u) << "the slowest (nothing received) was not the one released";
  EXPECT_EQ(trickling.Held(), 300u) << "more was released than was wanted";
  EXPECT_EQ(on_pace.Held(), 400u);
  // The released one grows as its bytes come, while there is room.
  EXPECT_TRUE(silent.Take(50));
  EXPECT_EQ(silent.Held(), 50u);

  // Nothing behind is left that could make room for more: refused, nothing taken.
  util::ByteAllowance large(budget, 1000);
  auto refused = large.Reserve(400);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), util::ErrDocumentMemoryExhausted));
  EXPECT_EQ(large.Held(), 0u);
  EXPECT_EQ(trickling.Held(), 300u) << "released for a document it could not make room for";
  EXPECT_EQ(on_pace.Held(), 400u) << "a reservation on its pace was released";
}

// A route that reads the body whole and waits for the test's word before answering, and one
// that downloads the link it is given.
struct Routes {
  std::mutex mu;
  std::condition_variable cv;
  bool release = true;
  std::atomic<int> holding = 0;

  server::Router Make() {
    server::Router router;
    router.Add("POST", "/hold", [this](Request& req, Response& res) -> Status {
      auto body = req.ReadAll();
      if (!body) return Fail(body.error());
      ++holding;
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return release; });
      return server::Text(res, 200, std::to_string(body->size()));
    });
    // Past the size of the service's small answers, which are not counted.
    router.Add("GET", "/big",
               [](Request&, Response& res) { return server::Text(res, 200, std::string(1200000, 'b')); });
    router.Add("POST", "/fetch", [](Request& req, Response& res) -> Status {
      auto document = operations::downloadFile(req.context(), req.QueryParam("url"), std::uint64_t{1} << 30);
      if (!document) {
        return server::errorResponse(
            req, res, 500,
            Err(errors::Error{
                errors::codes::kUnableToOpenInputFile, "Unable to read input file", {}, document.error()}));
      }
      return server::Text(res, 200, "fetched");
    });
    return router;
  }
  void Hold() {
    std::lock_guard lock(mu);
    release = false;
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  }
};

TEST(DocumentMemory, BodiesAndDownloadsCountAgainstTheRequestAndTheServer) {
  Routes routes;
  server::ServerOptions options;
  // Documents count three times (as read and as worked on): 2,500,000 bytes take 7,500,000.
  options.DocumentMemory = 10000000;
  options.RequestDocumentBytes = 8000000;
  TestServer server(routes.Make(), options);
  const std::string body(2500000, 'x');

  // Past the request's own limit: announced, or only found while reading a chunked body.
  CurlRun announced = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, std::string(2700000, 'x'));
  EXPECT_EQ(announced.status, 413) << announced.headers;
  CurlRun chunked = Curl({"-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary", "@-", server.Url("/hold")},
                         std::string(2700000, 'x'));
  EXPECT_EQ(chunked.status, 413) << chunked.headers;

  // One request holds 2,500,000 bytes: a second one of the same size finds the budget full.
  routes.Hold();
  auto first = std::async(std::launch::async,
                          [&] { return Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body); });
  for (int i = 0; i < 600 && routes.holding.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(routes.holding.load(), 1);
  CurlRun refused = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body);
  EXPECT_EQ(refused.status, 503) << refused.headers;
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  // A link whose document does not fit either.
  CurlRun fetch = Curl({"-X", "POST", server.Url("/fetch?url=" + server.Url("/big"))});
  EXPECT_EQ(fetch.status, 503) << fetch.headers << fetch.body;
  EXPECT_EQ(fetch.Header("Retry-After"), "5");
  routes.Release();
  EXPECT_EQ(first.get().body, "2500000");

  // Once the first request has ended its share is free again.
  EXPECT_EQ(Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body).body, "2500000");
  EXPECT_EQ(Curl({"-X", "POST", server.Url("/fetch?url=" + server.Url("/big"))}).body, "fetched");
}

// The header of a request that announces `length` bytes and asks to be told before it sends them.
std::string Announcing(std::uint64_t length) {
  return "POST /hold HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// The status of the answer in `answer`, 0 when there is none.
int StatusOf(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

// Announced documents are admitted whole, in the order they come, before any of their bytes are
// read: with room for four, four callers are told to send theirs and all four are served; the
// fifth is refused at once, 503 with when to come back, without having sent a byte of it.
TEST(DocumentMemory, AnnouncedDocumentsAreAdmittedWholeInTheOrderTheyCome) {
  Routes routes;
  server::ServerOptions options;
  constexpr std::uint64_t kDocument = 1000000;
  options.DocumentMemory = 4 * kDocument * util::kDocumentCopies + 1000;
  options.RequestDocumentBytes = 2 * kDocument * util::kDocumentCopies;
  TestServer server(routes.Make(), options);

  std::vector<std::unique_ptr<RawConnection>> admitted;
  for (int i = 0; i < 4; ++i) {
    admitted.push_back(std::make_unique<RawConnection>(server.Get().Port()));
    ASSERT_TRUE(admitted.back()->Send(Announcing(kDocument)));
    ASSERT_EQ(StatusOf(admitted.back()->ReadUntil("\r\n\r\n")), 100) << "caller " << i;
  }
  RawConnection fifth(server.Get().Port());
  ASSERT_TRUE(fifth.Send(Announcing(kDocument)));
  const std::string refused = fifth.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;

  const std::string document(kDocument, 'd');
  for (auto& caller : admitted) ASSERT_TRUE(caller->Send(document));
  for (auto& caller : admitted) {
    const std::string answer = caller->ReadUntil(std::to_string(kDocument));
    EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 200);
  }
}

// A caller that announces a document and then falls silent holds its share only while its body
// keeps the minimum rate: it ends with 408, and its share is free at once.
TEST(DocumentMemory, AQuietAnnouncerHoldsItsShareOnlyWhileItsBodyKeepsTheMinimumRate) {
  Routes routes;
  server::ServerOptions options;
  options.DocumentMemory = 10000000;
  options.RequestDocumentBytes = 9000000;
  options.IdleTimeout = 300ms;
  TestServer server(routes.Make(), options);
  const std::string body(2500000, 'x');

  RawConnection quiet(server.Get().Port());
  ASSERT_TRUE(quiet.Send("POST /hold HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n0123456789"));
  const std::string ended = quiet.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOf(ended), 408) << ended;
  EXPECT_EQ(Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body).body, "2500000");
}

// Polls `done` every 20 ms for up to a minute (far beyond what any step here takes).
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A document of unknown length grows its share as it arrives. When the budget cannot grow, the
// youngest of the requests growing theirs is refused at once, whatever it is doing (here: falling
// silent in the middle of its body): it gets its 503 while it sends nothing, its share is free
// at once, and the older one is served. The refusal is a warning with what was asked and free.
TEST(DocumentMemory, WhenGrowingSharesMeetTheBudgetTheYoungestIsRefusedAtOnce) {
  Routes routes;
  server::ServerOptions options;
  // Room for 3,000,000 bytes of documents, counted three times.
  options.DocumentMemory = 3000000 * util::kDocumentCopies;
  options.RequestDocumentBytes = options.DocumentMemory;
  options.Budget = std::make_shared<util::ByteBudget>(options.DocumentMemory);
  TestServer server(routes.Make(), options);
  LogCapture log;
  const std::string header =
      "POST /hold HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto chunk = [](std::size_t size) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, 'c') + "\r\n";
  };

  RawConnection older(server.Get().Port());
  ASSERT_TRUE(older.Send(header));
  ASSERT_EQ(StatusOf(older.ReadUntil("\r\n\r\n")), 100);
  RawConnection younger(server.Get().Port());
  ASSERT_TRUE(younger.Send(header));
  ASSERT_EQ(StatusOf(younger.ReadUntil("\r\n\r\n")), 100);

  // Each holds 1,000,000 bytes; the younger then falls silent. The older wants 1,200,000 more,
  // which it can have only with the younger's share.
  ASSERT_TRUE(older.Send(chunk(1000000)));
  ASSERT_TRUE(younger.Send(chunk(1000000)));
  ASSERT_TRUE(Eventually([&] { return options.Budget->InUse() >= 2 * 1000000 * util::kDocumentCopies; }))
      << options.Budget->InUse();
  ASSERT_TRUE(older.Send(chunk(1200000) + "0\r\n\r\n"));
  const std::string refused = younger.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOf(refused), 503) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;
  const std::string served = older.ReadUntil("2200000");
  EXPECT_EQ(StatusOf(served), 200) << served.substr(0, 200);
  EXPECT_NE(served.find("2200000"), std::string::npos) << served.substr(0, 200);
  ASSERT_TRUE(log.WaitFor("Request refused: the documents' memory is full", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=WARN msg=\"Request refused: the documents' memory is full\" path=/hold asked="),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find(" free="), std::string::npos) << log.Text();
}

// Callers that announce large documents and then send a trickle hold their reservations only
// while they could finish: once their pace shows, a small document that needs the budget is
// admitted (while they are still connected, far within their idle period), and a trickler that
// then sends the rest of its document is still served.
TEST(DocumentMemory, TricklingAnnouncersKeepASmallDocumentOutOnlyUntilTheirPaceShows) {
  Routes routes;
  server::ServerOptions options;
  constexpr std::uint64_t kLarge = 2000000;
  options.DocumentMemory = 4 * kLarge * util::kDocumentCopies;
  options.RequestDocumentBytes = options.DocumentMemory;
  TestServer server(routes.Make(), options);
  LogCapture log;

  std::vector<std::unique_ptr<RawConnection>> tricklers;
  for (int i = 0; i < 4; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(server.Get().Port()));
    ASSERT_TRUE(tricklers.back()->Send(Announcing(kLarge)));
    ASSERT_EQ(StatusOf(tricklers.back()->ReadUntil("\r\n\r\n")), 100) << "trickler " << i;
    ASSERT_TRUE(tricklers.back()->Send(std::string(1000, 't')));
  }
  // Refused (503) only while the tricklers' pace cannot be judged yet.
  const std::string small(30000, 's');
  CurlRun admitted;
  for (int attempt = 0; attempt < 300; ++attempt) {
    admitted = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, small);
    if (admitted.status != 503) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(admitted.status, 200) << admitted.headers;
  EXPECT_EQ(admitted.body, "30000");
  // A trickler sends the rest at last: its released share grows as it arrives.
  ASSERT_TRUE(tricklers[0]->Send(std::string(kLarge - 1000, 't')));
  const std::string finished = tricklers[0]->ReadUntil(std::to_string(kLarge));
  EXPECT_EQ(StatusOf(finished), 200) << finished.substr(0, 200);
  for (std::size_t i = 1; i < tricklers.size(); ++i) {
    EXPECT_TRUE(tricklers[i]->OpenNow()) << "trickler " << i << " was ended, not released";
  }
}

// A request naming links through the real route table: the documents it downloads count too.
class DocumentMemoryRoutes : public LocalApiRoutes {
 protected:
  static server::ServerOptions Limits(std::uint64_t memory, std::uint64_t per_request) {
    server::ServerOptions options;
    options.DocumentMemory = memory;
    options.RequestDocumentBytes = per_request;
    return options;
  }
  DocumentMemoryRoutes() : LocalApiRoutes(Limits(40000000, 5000000)) {
    // Two of these take 7,200,000 bytes, counted three times each.
    fake.On(fake::Base::Store, "GET", "/doc", fake::Answer::Text(200, std::string(1200000, 'd')));
  }
};

TEST_F(DocumentMemoryRoutes, LinksPastTheRequestsLimitAre413) {
  const std::string link = util::QueryEscape(fake.Url(fake::Base::Store) + "/doc");
  CurlRun two = Call("POST", "/request/create?encryption-key=" + std::string(64, '0'),
                     {"Content-Type: application/x-www-form-urlencoded"}, "files=" + link + "&files=" + link);
  EXPECT_EQ(two.status, 413) << two.body;
  EXPECT_EQ(fake.Requests(fake::Base::Store, "GET", "/doc").size(), 2u);
  EXPECT_TRUE(requests.Created().empty());
}

}  // namespace
}  // namespace norvanta::server_test
