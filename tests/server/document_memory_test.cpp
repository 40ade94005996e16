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
#include "platform/memory/byte_budget.hpp"
#include "platform/urls/url.hpp"
#include "server/answer.hpp"
#include "server/error_response.hpp"
#include "server/raw_connection.hpp"
#include "server/route_fixture.hpp"
#include "server/server_test_support.hpp"
#include "support/waiting.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;
using namespace std::chrono_literals;
using test_support::Eventually;
using test_support::Gate;

TEST(ByteAllowance, CountsWithinItsLimitAndTheBudgetAndGivesBackAtItsEnd) {
  auto budget = std::make_shared<memory::ByteBudget>(100);
  {
    memory::ByteAllowance first(budget, 60);
    ASSERT_TRUE(first.Take(50));
    auto over_limit = first.Take(11);
    ASSERT_FALSE(over_limit);
    EXPECT_TRUE(errors::Is(over_limit.error(), memory::ErrRequestDocumentsTooLarge));
    EXPECT_EQ(first.Held(), 50u);

    // The youngest that cannot grow is refused, holds nothing, and stays refused.
    memory::ByteAllowance second(budget, 60);
    auto over_budget = second.Take(51);
    ASSERT_FALSE(over_budget);
    EXPECT_TRUE(errors::Is(over_budget.error(), memory::ErrDocumentMemoryExhausted));
    EXPECT_EQ(second.Held(), 0u) << "a refused take counted";
    EXPECT_FALSE(second.Take(1));
    memory::ByteAllowance third(budget, 60);
    EXPECT_TRUE(third.Take(50));
    EXPECT_EQ(budget->InUse(), 100u);
    // Sizes that would wrap around are refused, not counted.
    EXPECT_FALSE(third.Take(~std::uint64_t{0}));

    // More than the whole budget could ever hold is too large, not a matter of waiting.
    memory::ByteAllowance generous(budget, 1000);
    auto never = generous.Take(101);
    ASSERT_FALSE(never);
    EXPECT_TRUE(errors::Is(never.error(), memory::ErrRequestDocumentsTooLarge));
    EXPECT_FALSE(memory::DocumentCharge(&generous).Admits(34));
    EXPECT_TRUE(memory::DocumentCharge(&generous).Admits(33));
  }
  EXPECT_EQ(budget->InUse(), 0u);
}

// When a growing share meets the budget, the youngest younger request holding a share is refused
// at once and told through its hook (with what was asked and what was free), whatever it is
// doing. What it received stays counted until it lets go of it (its allowance ends): the older
// request waits for that, so the memory actually held never exceeds the budget.
TEST(ByteAllowance, ARefusedShareIsFreeOnlyOnceItsHolderLetsGoOfIt) {
  auto budget = std::make_shared<memory::ByteBudget>(100);
  memory::ByteAllowance older(budget, 100);
  auto younger = std::make_unique<memory::ByteAllowance>(budget, 100);
  std::promise<memory::Refusal> told;
  younger->OnRefused([&told](const memory::Refusal& refusal) { told.set_value(refusal); });
  ASSERT_TRUE(older.Take(30));
  ASSERT_TRUE(younger->Take(60));
  auto growing = std::async(std::launch::async, [&] { return older.Take(40); });
  const memory::Refusal refusal = told.get_future().get();
  EXPECT_EQ(refusal.Asked, 40u);
  EXPECT_EQ(refusal.Free, 10u);
  EXPECT_FALSE(younger->Take(1)) << "a refused request went on counting";
  // The younger request still holds its document: nothing of it may be counted as free yet.
  EXPECT_EQ(growing.wait_for(100ms), std::future_status::timeout) << "the older request took a share still held";
  EXPECT_EQ(budget->InUse(), 90u);
  younger.reset();
  ASSERT_TRUE(growing.get()) << "the older request was refused instead of the younger";
  EXPECT_EQ(older.Held(), 70u);
  EXPECT_EQ(budget->InUse(), 70u);
}

// An older request is never refused for a younger one's sake, whether the younger grows its share
// or holds a reservation; the youngest request is refused only when no younger one holds anything.
TEST(ByteAllowance, AnOlderRequestIsNeverRefusedForAYoungerOne) {
  auto budget = std::make_shared<memory::ByteBudget>(100);
  memory::ByteAllowance older(budget, 100);
  memory::ByteAllowance reserved(budget, 100);
  int refusals = 0;
  reserved.OnRefused([&refusals](const memory::Refusal&) { ++refusals; });
  ASSERT_TRUE(older.Take(40));
  ASSERT_TRUE(reserved.Reserve(60));  // nothing of it received yet: nothing to wait for
  ASSERT_TRUE(older.Take(50));
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(reserved.Held(), 0u);
  EXPECT_FALSE(reserved.Take(1));

  // The youngest, asking for more than is free, is refused itself.
  memory::ByteAllowance youngest(budget, 100);
  auto refused = youngest.Take(20);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), memory::ErrDocumentMemoryExhausted));
  EXPECT_EQ(older.Held(), 90u);
}

// A take that waits for a refused request to let go of its share ends when its own request is
// cancelled (its caller left, or the server stops), and counts nothing.
TEST(ByteAllowance, AWaitForAShareStillHeldEndsWithTheRequest) {
  auto budget = std::make_shared<memory::ByteBudget>(100);
  std::stop_source cancel;
  memory::ByteAllowance waiting(budget, 100, cancel.get_token());
  memory::ByteAllowance holding(budget, 100);
  ASSERT_TRUE(waiting.Take(80));
  ASSERT_TRUE(holding.Take(15));
  auto taking = std::async(std::launch::async, [&] { return waiting.Take(10); });
  EXPECT_EQ(taking.wait_for(100ms), std::future_status::timeout) << "a share still held was taken";
  cancel.request_stop();
  auto ended = taking.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(errors::Is(ended.error(), context::Canceled)) << ended.error().Text();
  EXPECT_FALSE(holding.Take(1)) << "the refused request went on counting";
  EXPECT_EQ(holding.Held(), 15u) << "the refused request's share was counted free while it held it";
  EXPECT_EQ(waiting.Held(), 80u);
  EXPECT_EQ(budget->InUse(), 95u);
}

// A reservation that finds the memory it needs held by a refused request waits for that request
// to let go of it, as an account's cover does and for as long: it is refused (503) only while
// requests really under way hold the memory, or when the refused one has not let go by the end of
// the wait; its own request's end ends the wait. It used to be refused at once, so a document sent
// right after another one's refusal was told to come back while nothing else was under way.
TEST(ByteAllowance, AReservationWaitsForARefusedRequestToLetGo) {
  // How the holder of 60 of the budget's 100 bytes came to be refused, if it was (an older request
  // holds 30 more).
  enum class Holder { kUnderWay, kRefusedForTheRoom, kRefusedAsTooLarge };
  struct Case {
    std::string name;
    Holder holder;
    bool lets_go;    // the holder's request ends while the reservation waits
    bool cancelled;  // the reserving request ends while it waits
    bool reserved;   // what the reservation comes to
  };
  const std::vector<Case> cases = {
      {"a request refused as the youngest holder of a full room lets go", Holder::kRefusedForTheRoom, true, false,
       true},
      {"a request refused for more than it could ever hold lets go", Holder::kRefusedAsTooLarge, true, false, true},
      {"a refused request that does not let go within the wait", Holder::kRefusedAsTooLarge, false, false, false},
      {"the reserving request ends while it waits", Holder::kRefusedAsTooLarge, false, true, false},
      {"a request under way", Holder::kUnderWay, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait is long where it must not end by itself (a request under way is no reason to wait
    // at all), short where only its end can end it.
    const bool waits = c.lets_go || c.cancelled;
    const auto wait = waits || c.holder == Holder::kUnderWay ? std::chrono::steady_clock::duration(10min) : 100ms;
    auto budget = std::make_shared<memory::ByteBudget>(100, memory::ReservationPace{}, wait);
    memory::ByteAllowance older(budget, 1000);
    ASSERT_TRUE(older.Take(30));
    auto holder = std::make_unique<memory::ByteAllowance>(budget, 1000);
    switch (c.holder) {
      case Holder::kUnderWay:
        ASSERT_TRUE(holder->Take(60));
        break;
      case Holder::kRefusedForTheRoom:
        ASSERT_TRUE(holder->Take(60));
        ASSERT_FALSE(holder->Take(20));
        break;
      case Holder::kRefusedAsTooLarge:
        // What its threads allocate, as its memory account covers it (a document bomb).
        ASSERT_TRUE(holder->Cover(60, 60));
        ASSERT_FALSE(holder->Cover(150, 150));
        break;
    }
    ASSERT_EQ(holder->Refused().has_value(), c.holder != Holder::kUnderWay);
    ASSERT_EQ(budget->InUse(), 90u);

    std::stop_source cancel;
    memory::ByteAllowance next(budget, 1000, cancel.get_token());
    Status reserved;
    if (waits) {
      auto reserving = std::async(std::launch::async, [&] { return next.Reserve(50); });
      EXPECT_EQ(reserving.wait_for(100ms), std::future_status::timeout) << "memory still held was reserved";
      EXPECT_EQ(budget->InUse(), 90u);
      if (c.lets_go) holder.reset();
      if (c.cancelled) cancel.request_stop();
      reserved = reserving.get();
    } else {
      reserved = next.Reserve(50);
    }
    EXPECT_EQ(reserved.has_value(), c.reserved) << (reserved ? "" : reserved.error().Text());
    if (c.reserved) {
      EXPECT_EQ(next.Held(), 50u);
    } else if (c.cancelled) {
      EXPECT_TRUE(errors::Is(reserved.error(), context::Canceled)) << reserved.error().Text();
    } else {
      EXPECT_TRUE(errors::Is(reserved.error(), memory::ErrDocumentMemoryExhausted)) << reserved.error().Text();
      EXPECT_EQ(next.Held(), 0u);
    }
  }
}

// A reservation stays whole while its document can arrive within the pace's horizon; once it is
// behind that pace and the budget is wanted, what it has not received goes back, the slowest
// first and only as much as is wanted, and it grows like a document of unknown length from then.
// Its pace is counted from when the server first asks for its body: before that, a caller waits
// on the server, not the other way round, and its reservation is never released.
TEST(ByteAllowance, ReservationsBehindTheirPaceGiveBackWhatHasNotArrivedWhenTheBudgetIsWanted) {
  memory::ReservationPace pace;
  pace.Grace = std::chrono::milliseconds(0);
  pace.Horizon = std::chrono::hours(1);
  auto budget = std::make_shared<memory::ByteBudget>(1000, pace);
  memory::ByteAllowance on_pace(budget, 1000);
  memory::ByteAllowance silent(budget, 1000);
  memory::ByteAllowance trickling(budget, 1000);
  ASSERT_TRUE(on_pace.Reserve(400));
  on_pace.StartPace();
  ASSERT_TRUE(on_pace.Take(399));  // all but a byte arrived at once
  ASSERT_TRUE(silent.Reserve(300));
  silent.StartPace();
  ASSERT_TRUE(trickling.Reserve(300));
  trickling.StartPace();
  ASSERT_TRUE(trickling.Take(1));
  // Behind: a byte in the first tenth of a second leaves the rest days away.
  std::this_thread::sleep_for(100ms);

  memory::ByteAllowance small(budget, 1000);
  ASSERT_TRUE(small.Reserve(200)) << "reservations far behind their pace kept a small document out";
  EXPECT_EQ(silent.Held(), 0u) << "the slowest (nothing received) was not the one released";
  EXPECT_EQ(trickling.Held(), 300u) << "more was released than was wanted";
  EXPECT_EQ(on_pace.Held(), 400u);
  // The released one grows as its bytes come, while there is room.
  EXPECT_TRUE(silent.Take(50));
  EXPECT_EQ(silent.Held(), 50u);

  // Nothing behind is left that could make room for more: refused, nothing taken.
  memory::ByteAllowance large(budget, 1000);
  auto refused = large.Reserve(400);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), memory::ErrDocumentMemoryExhausted));
  EXPECT_EQ(large.Held(), 0u);
  EXPECT_EQ(trickling.Held(), 300u) << "released for a document it could not make room for";
  EXPECT_EQ(on_pace.Held(), 400u) << "a reservation on its pace was released";

  // A body the server has not asked for yet is not late, however long it waits.
  auto fresh = std::make_shared<memory::ByteBudget>(1000, pace);
  memory::ByteAllowance waiting_on_the_server(fresh, 1000);
  ASSERT_TRUE(waiting_on_the_server.Reserve(900));
  std::this_thread::sleep_for(100ms);
  memory::ByteAllowance later(fresh, 1000);
  EXPECT_FALSE(later.Reserve(200)) << "a reservation was judged before its body was asked for";
  EXPECT_EQ(waiting_on_the_server.Held(), 900u);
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
  // The links' documents come from another server: what answering them holds counts in that
  // server's memory.
  Routes elsewhere;
  TestServer source(elsewhere.Make(), server::ServerOptions{});
  const std::string body(2500000, 'x');

  // Past the request's own limit: announced, or only found while reading a chunked body.
  // Each refusal for memory says what the request needed more of, and the figure and the flag that
  // allowed less.
  const std::string past_its_limit =
      R"x({"message":"the request needs more memory than --request-document-bytes allows (7.6 MiB)"})x"
      "\n";
  CurlRun announced = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, std::string(2700000, 'x'));
  EXPECT_EQ(announced.status, 413) << announced.headers;
  EXPECT_EQ(announced.body, past_its_limit);
  CurlRun chunked = Curl({"-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary", "@-", server.Url("/hold")},
                         std::string(2700000, 'x'));
  EXPECT_EQ(chunked.status, 413) << chunked.headers;
  EXPECT_EQ(chunked.body, past_its_limit);

  // One request holds 2,500,000 bytes: a second one of the same size finds the budget full.
  routes.Hold();
  auto first = std::async(std::launch::async,
                          [&] { return Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body); });
  for (int i = 0; i < 600 && routes.holding.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(routes.holding.load(), 1);
  const std::string memory_held =
      R"({"message":"the requests under way hold all the memory that --document-memory allows (9.5 MiB); try again later"})"
      "\n";
  CurlRun refused = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body);
  EXPECT_EQ(refused.status, 503) << refused.headers;
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  EXPECT_EQ(refused.body, memory_held);
  // A link whose document does not fit either.
  CurlRun fetch = Curl({"-X", "POST", server.Url("/fetch?url=" + source.Url("/big"))});
  EXPECT_EQ(fetch.status, 503) << fetch.headers << fetch.body;
  EXPECT_EQ(fetch.Header("Retry-After"), "5");
  EXPECT_EQ(fetch.body, memory_held);
  routes.Release();
  EXPECT_EQ(first.get().body, "2500000");

  // Once the first request has ended its share is free again.
  EXPECT_EQ(Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body).body, "2500000");
  EXPECT_EQ(Curl({"-X", "POST", server.Url("/fetch?url=" + source.Url("/big"))}).body, "fetched");
}

// The header of a request that announces `length` bytes and asks to be told before it sends them.
std::string Announcing(std::uint64_t length) {
  return "POST /hold HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// Announced documents are admitted whole, in the order they come, before any of their bytes are
// read: with room for four, four callers are told to send theirs and all four are served; the
// fifth is refused at once, 503 with when to come back, without having sent a byte of it.
TEST(DocumentMemory, AnnouncedDocumentsAreAdmittedWholeInTheOrderTheyCome) {
  Routes routes;
  server::ServerOptions options;
  constexpr std::uint64_t kDocument = 1000000;
  options.DocumentMemory = 4 * kDocument * memory::kDocumentCopies + 1000;
  options.RequestDocumentBytes = 2 * kDocument * memory::kDocumentCopies;
  TestServer server(routes.Make(), options);

  std::vector<std::unique_ptr<RawConnection>> admitted;
  for (int i = 0; i < 4; ++i) {
    admitted.push_back(std::make_unique<RawConnection>(server.Get().Port()));
    ASSERT_TRUE(admitted.back()->Send(Announcing(kDocument)));
    ASSERT_EQ(StatusOfAnswer(admitted.back()->ReadUntil("\r\n\r\n")), 100) << "caller " << i;
  }
  RawConnection fifth(server.Get().Port());
  ASSERT_TRUE(fifth.Send(Announcing(kDocument)));
  const std::string refused = fifth.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOfAnswer(refused), 503) << refused;
  EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;

  const std::string document(kDocument, 'd');
  for (auto& caller : admitted) ASSERT_TRUE(caller->Send(document));
  for (auto& caller : admitted) {
    const std::string answer = caller->ReadUntil(std::to_string(kDocument));
    EXPECT_EQ(StatusOfAnswer(answer), 200) << answer.substr(0, 200);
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
  EXPECT_EQ(StatusOfAnswer(ended), 408) << ended;
  EXPECT_EQ(Curl({"-X", "POST", "--data-binary", "@-", server.Url("/hold")}, body).body, "2500000");
}

// A document of unknown length grows its share as it arrives. When the budget cannot grow, the
// youngest of the requests growing theirs is refused at once, whatever it is doing (here: falling
// silent in the middle of its body): it gets its 503 while it sends nothing, its share is free
// at once, and the older one is served. The refusal is a warning with what was asked and free.
TEST(DocumentMemory, WhenGrowingSharesMeetTheBudgetTheYoungestIsRefusedAtOnce) {
  Routes routes;
  server::ServerOptions options;
  // Room for 3,000,000 bytes of documents, counted three times.
  options.DocumentMemory = 3000000 * memory::kDocumentCopies;
  options.RequestDocumentBytes = options.DocumentMemory;
  options.Budget = std::make_shared<memory::ByteBudget>(options.DocumentMemory);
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
  ASSERT_EQ(StatusOfAnswer(older.ReadUntil("\r\n\r\n")), 100);
  RawConnection younger(server.Get().Port());
  ASSERT_TRUE(younger.Send(header));
  ASSERT_EQ(StatusOfAnswer(younger.ReadUntil("\r\n\r\n")), 100);

  // Each holds 1,000,000 bytes; the younger then falls silent. The older wants 1,200,000 more,
  // which it can have only with the younger's share.
  ASSERT_TRUE(older.Send(chunk(1000000)));
  ASSERT_TRUE(younger.Send(chunk(1000000)));
  ASSERT_TRUE(Eventually([&] { return options.Budget->InUse() >= 2 * 1000000 * memory::kDocumentCopies; }))
      << options.Budget->InUse();
  ASSERT_TRUE(older.Send(chunk(1200000) + "0\r\n\r\n"));
  const std::string refused = younger.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOfAnswer(refused), 503) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;
  const std::string served = older.ReadUntil("2200000");
  EXPECT_EQ(StatusOfAnswer(served), 200) << served.substr(0, 200);
  EXPECT_NE(served.find("2200000"), std::string::npos) << served.substr(0, 200);
  ASSERT_TRUE(log.WaitFor("Request refused: the documents' memory is full", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=WARN msg=\"Request refused: the documents' memory is full\" path=/hold asked="),
            std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find(" free="), std::string::npos) << log.Text();
}

// Bytes of documents that handlers hold at once, and the most they held.
class HeldBytes {
 public:
  void Add(std::size_t n) {
    std::lock_guard lock(mu_);
    now_ += n;
    most_ = std::max(most_, now_);
  }
  void Remove(std::size_t n) {
    std::lock_guard lock(mu_);
    now_ -= n;
  }
  std::size_t Most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::size_t now_ = 0;
  std::size_t most_ = 0;
};

// The worst case for the budget: the younger request refused for an older one's sake keeps
// working on its document, deaf to its cancellation (as a long step of the engine would). Its
// caller gets 503 at once all the same, but its share is free only once it lets go of the
// document: the documents held at once never exceed the room the budget has for them.
TEST(DocumentMemory, ARefusedRequestThatKeepsWorkingHoldsItsShareUntilItLetsGo) {
  constexpr std::size_t kRoom = 3000000;
  HeldBytes held;
  Gate younger_may_let_go;
  std::atomic<bool> younger_holding = false;
  server::Router router;
  router.Add("POST", "/younger", [&](Request& req, Response& res) -> Status {
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    held.Add(body->size());
    younger_holding = true;
    {
      // Works until it is refused, and on after it, not looking at its cancellation.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      (void)cv.wait(lock, req.context().StopToken(), [] { return false; });
    }
    younger_may_let_go.Wait();
    younger_holding = false;
    held.Remove(body->size());
    return server::Text(res, 200, "worked");
  });
  router.Add("POST", "/older", [&](Request& req, Response& res) -> Status {
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    held.Add(body->size());
    Status answered = server::Text(res, 200, std::to_string(body->size()));
    held.Remove(body->size());
    return answered;
  });
  server::ServerOptions options;
  options.DocumentMemory = kRoom * memory::kDocumentCopies;
  options.RequestDocumentBytes = options.DocumentMemory;
  options.Budget = std::make_shared<memory::ByteBudget>(options.DocumentMemory);
  TestServer server(std::move(router), options);
  auto header = [](std::string_view path) {
    return "POST " + std::string(path) +
           " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n";
  };
  auto chunk = [](std::size_t size) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, 'c') + "\r\n";
  };

  RawConnection older(server.Get().Port(), 120s);
  ASSERT_TRUE(older.Send(header("/older")));
  ASSERT_EQ(StatusOfAnswer(older.ReadUntil("\r\n\r\n")), 100);
  RawConnection younger(server.Get().Port(), 120s);
  ASSERT_TRUE(younger.Send(header("/younger")));
  ASSERT_EQ(StatusOfAnswer(younger.ReadUntil("\r\n\r\n")), 100);
  ASSERT_TRUE(older.Send(chunk(1000000)));
  ASSERT_TRUE(younger.Send(chunk(1000000) + "0\r\n\r\n"));
  ASSERT_TRUE(Eventually(
      [&] { return younger_holding.load() && options.Budget->InUse() >= 2 * 1000000 * memory::kDocumentCopies; }));
  // The older wants 1,200,000 more: only the younger's share can make room for it.
  ASSERT_TRUE(older.Send(chunk(1200000) + "0\r\n\r\n"));
  const std::string refused = younger.ReadUntil("\r\n\r\n");
  EXPECT_EQ(StatusOfAnswer(refused), 503) << refused.substr(0, 200);
  EXPECT_TRUE(younger_holding.load()) << "the refusal waited for the work to end";
  younger_may_let_go.Open();
  const std::string served = older.ReadUntil("2200000");
  EXPECT_EQ(StatusOfAnswer(served), 200) << served.substr(0, 200);
  EXPECT_LE(held.Most(), kRoom) << "documents held at once exceeded the budget's room";
}

// A caller's pace is judged from when the server first asks for its body: a route that does its
// own work first (here, as the service's configuration is fetched) never costs its caller the
// reservation, and the younger request that finds the budget taken is the one refused.
TEST(DocumentMemory, ThePaceOfABodyCountsFromWhenTheServerAsksForIt) {
  Gate configuration_fetched;
  std::atomic<int> fetching = 0;
  server::Router router;
  router.Add("POST", "/verify", [&](Request& req, Response& res) -> Status {
    // The first request's configuration takes until the test lets it come.
    if (++fetching == 1) configuration_fetched.Wait();
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    return server::Text(res, 200, std::to_string(body->size()));
  });
  server::ServerOptions options;
  options.DocumentMemory = 9000000;
  options.RequestDocumentBytes = options.DocumentMemory;
  // Judged at once, so that no grace period stands in for the rule.
  options.Budget = std::make_shared<memory::ByteBudget>(
      options.DocumentMemory, memory::ReservationPace{std::chrono::milliseconds(0), std::chrono::hours(1)});
  TestServer server(std::move(router), options);
  const std::string document(2000000, 'd');

  RawConnection first(server.Get().Port(), 120s);
  ASSERT_TRUE(first.Send("POST /verify HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" + document));
  ASSERT_TRUE(Eventually([&] { return fetching.load() == 1; }));
  CurlRun second = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/verify")}, document);
  EXPECT_EQ(second.status, 503) << second.headers;
  configuration_fetched.Open();
  const std::string served = first.ReadUntil("2000000");
  EXPECT_EQ(StatusOfAnswer(served), 200) << served.substr(0, 200);
}

// A request whose own code allocates past its share, where nothing turns the failed allocation
// into an error (deep in a library): its caller is told the refusal, with its figure and flag, and
// the server records no failure of its own for it (it used to log "An unexpected error occurred:
// std::bad_alloc" as an error, once for each such request).
TEST(DocumentMemory, AnAllocationPastTheShareThatNoCodeCatchesIsTheRequestsRefusal) {
  server::Router router;
  router.Add("POST", "/unfold", [](Request&, Response& res) -> Status {
    std::unique_ptr<char[]> unfolded(new char[std::size_t{64} << 20]);
    static_cast<volatile char*>(unfolded.get())[0] = 1;
    return server::Text(res, 200, "unfolded");
  });
  server::ServerOptions options;
  options.DocumentMemory = 30000000;
  options.RequestDocumentBytes = 8000000;
  TestServer server(std::move(router), options);
  LogCapture log;

  const CurlRun refused = Curl({"-X", "POST", "--data-binary", "@-", server.Url("/unfold")}, "small");
  EXPECT_EQ(refused.status, 413) << refused.headers;
  EXPECT_EQ(refused.body,
            R"x({"message":"the request needs more memory than --request-document-bytes allows (7.6 MiB)"})x"
            "\n");
  ASSERT_TRUE(log.WaitFor("Request refused", 60s)) << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
}

// Callers that announce large documents and then send a trickle hold their reservations only
// while they could finish: once their pace shows, a small document that needs the budget is
// admitted (while they are still connected, far within their idle period), and a trickler that
// then sends the rest of its document is still served.
TEST(DocumentMemory, TricklingAnnouncersKeepASmallDocumentOutOnlyUntilTheirPaceShows) {
  Routes routes;
  server::ServerOptions options;
  constexpr std::uint64_t kLarge = 2000000;
  options.DocumentMemory = 4 * kLarge * memory::kDocumentCopies;
  options.RequestDocumentBytes = options.DocumentMemory;
  TestServer server(routes.Make(), options);
  LogCapture log;

  std::vector<std::unique_ptr<RawConnection>> tricklers;
  for (int i = 0; i < 4; ++i) {
    tricklers.push_back(std::make_unique<RawConnection>(server.Get().Port()));
    ASSERT_TRUE(tricklers.back()->Send(Announcing(kLarge)));
    ASSERT_EQ(StatusOfAnswer(tricklers.back()->ReadUntil("\r\n\r\n")), 100) << "trickler " << i;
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
  EXPECT_EQ(StatusOfAnswer(finished), 200) << finished.substr(0, 200);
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
  const std::string link = urls::QueryEscape(fake.Url(fake::Base::Store) + "/doc");
  CurlRun two = Call("POST", "/request/create?encryption-key=" + std::string(64, '0'),
                     {"Content-Type: application/x-www-form-urlencoded"}, "files=" + link + "&files=" + link);
  EXPECT_EQ(two.status, 413) << two.body;
  EXPECT_EQ(fake.Requests(fake::Base::Store, "GET", "/doc").size(), 2u);
  EXPECT_TRUE(requests.Created().empty());
}

}  // namespace
}  // namespace norvanta::server_test
