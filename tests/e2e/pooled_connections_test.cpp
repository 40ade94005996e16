// The program's kept-alive connections to the service behind a proxy that sends bytes no request
// asked for (an answer twice, late or in the TLS record of the answer's own body, a byte past an
// answer, a 408 on an idle connection, an answer again once the next request has gone out),
// over plain HTTP and over TLS: as a command and through the Local API, every request gets its
// own answer, and each caller of the Local API reaches the service over connections of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "fake/misbehaving_proxy.hpp"
#include "support/fake_user.hpp"
#include "support/sanitizer_runtime.hpp"

namespace norvanta::e2e::pooled_connections {
namespace {

using fake::Answer;
using fake::Base;
using fake::Misbehaviour;
using fake::Tls;

// The faults whose bytes wait on the connection before the next request would go out on it.
constexpr Misbehaviour kStrayBeforeNextRequest[] = {Misbehaviour::kRepeatAnswer, Misbehaviour::kByteAfterAnswer,
                                                    Misbehaviour::kTimeoutWhenIdle, Misbehaviour::kRepeatWithBody};
constexpr Tls kWires[] = {Tls::kNone, Tls::kTls13};

// A route of the Local API and the service call whose answer is its own answer.
struct Route {
  const char* method;
  const char* path;
  const char* service_path;  // misbehaved on by the stand-in
};
// GET /ping makes one call; POST /identity/create fetches the configuration first.
constexpr Route kRoutes[] = {{"GET", "/ping", "/ping"}, {"POST", "/identity/create", "/user/identity/verify"}};

std::string Named(Misbehaviour misbehaviour, Tls tls) {
  return "misbehaviour " + std::to_string(static_cast<int>(misbehaviour)) + (tls == Tls::kNone ? ", plain" : ", TLS");
}

class PooledConnections : public UxmTest {
 protected:
  PooledConnections() : UxmTest({Base::Api}) {
    // Every answer is made anew, numbered: an answer that reaches a request twice shows.
    fake.On(Base::Api, "GET", "/ping", [this](const fake::Request& r) {
      return Answer::Text(200, "pong " + std::to_string(++made_) + " for " + r.Header("Authorization"));
    });
    fake.On(Base::Api, "POST", "/user/identity/verify", [this](const fake::Request& r) {
      const std::string id = "posted-" + std::to_string(++made_) + "-for-" + r.Header("Authorization");
      return Answer::Json(200, R"({"uid":")" + id + R"(","verification_url":"https://verify.example/)" + id + "\"}");
    });
  }

  // A proxy in front of the API base, trusted by the program when it speaks TLS.
  std::unique_ptr<fake::MisbehavingProxy> StandIn(Misbehaviour misbehaviour, Tls tls, const std::string& paths = "*") {
    auto proxy = std::make_unique<fake::MisbehavingProxy>(fake.Url(Base::Api), misbehaviour, paths, tls);
    env.erase("LD_PRELOAD");
    env.erase("STAND_IN_CA");
    if (tls != Tls::kNone) {
      const auto authority = scratch.dir() / "stand-in-ca.pem";
      std::ofstream(authority) << proxy->CertificatePem();
      env["LD_PRELOAD"] = test_support::PreloadList(NORVANTA_REROUTE_ORIGIN);
      env["STAND_IN_CA"] = authority.string();
    }
    return proxy;
  }

  // The caller's request through the Local API.
  static std::string Ask(const LocalApiServer& server, const Route& route, const std::string& key) {
    std::vector<std::string> args{"-H", "Authorization: " + key};
    if (std::string(route.method) == "POST")
      args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", "{}"});
    args.push_back(server.Url(route.path));
    const e2e::Answer a = Curl(args);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  }

  // True when `body` is an answer made for `key` that no earlier request got.
  bool Fresh(const std::string& body, const std::string& key) {
    const bool for_key =
        body.find("for " + key + "\"") != std::string::npos || body.find("-for-" + key + "\"") != std::string::npos;
    return for_key && seen_.insert(body).second;
  }

  std::atomic<int> made_{0};
  std::set<std::string> seen_;
};

// `register` polls a pending registration again a second later: the connection waits in the
// pool meanwhile, and what arrives on it then, or what its TLS layer holds of the first answer's
// record, is no answer to the second poll.
TEST_F(PooledConnections, ARegistrationIsPolledAgainOnAConnectionThatHoldsNoStrayBytes) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, test_support::FakeUserJson(fake, false)));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-1"})"));
  for (const Tls tls : kWires) {
    for (const Misbehaviour misbehaviour : kStrayBeforeNextRequest) {
      SCOPED_TRACE(Named(misbehaviour, tls));
      fake.ClearJournal();
      fake.On(Base::Api, "GET", "/file/register/status",
              {Answer::Json(200, R"({"status":"pending"})"), Answer::Json(200, R"({"status":"success"})")});
      const auto proxy = StandIn(misbehaviour, tls, "/file/register/status");
      service_args = {"--api", proxy->Url(), "--api-key", "key"};
      Ran r = Uxm({"register", "https://files.example/contract.pdf", "--hash", "0xabc", "-vvv"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_GE(proxy->StraySends(), 1);
      // One poll found the registration pending, the next one done: each poll the program sent
      // (its debug log names them) reached the service and was answered by its own answer.
      std::size_t polls = 0;
      std::istringstream log(r.err);
      for (std::string line; std::getline(log, line);) {
        polls += line.find("msg=\"Sending request\"") != std::string::npos &&
                 line.find(" path=/file/register/status ") != std::string::npos;
      }
      EXPECT_EQ(polls, 2u) << r.err;
      EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/register").size(), 1u);
      EXPECT_EQ(fake.Requests(Base::Api, "GET", "/file/register/status").size(), 2u);
    }
  }
}

// Two callers of the Local API with keys of their own, each twice in a row, on a GET route and
// on a POST route whose Service first fetches the configuration: whatever the service sent on a
// connection beyond the answers asked for, every request gets the answer made for it, once.
TEST_F(PooledConnections, EveryRequestOfTheLocalApiGetsTheAnswerMadeForIt) {
  for (const Tls tls : kWires) {
    for (const Misbehaviour misbehaviour : kStrayBeforeNextRequest) {
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(Named(misbehaviour, tls) + ", " + route.method);
        const auto proxy = StandIn(misbehaviour, tls, route.service_path);
        LocalApiServer server(kUxm, {"--api", proxy->Url(), "--api-key", "server-key"}, env, scratch);
        ASSERT_TRUE(server.Ready());
        for (const std::string key : {"key-A", "key-A", "key-B", "key-B"}) {
          const int stray = proxy->StraySends();
          const std::string body = Ask(server, route, key);
          EXPECT_TRUE(Fresh(body, key)) << key << " got " << body;
          // Every connection that carried an answer has its stray bytes before the next request.
          if (misbehaviour == Misbehaviour::kRepeatAnswer || misbehaviour == Misbehaviour::kByteAfterAnswer) {
            ASSERT_TRUE(proxy->WaitForStraySends(stray + 1));
          } else if (misbehaviour == Misbehaviour::kTimeoutWhenIdle) {
            ASSERT_TRUE(proxy->WaitForStraySends(proxy->Connections()));
          }
        }
      }
    }
  }
}

// The service answers a request again only once the next request went out on its connection:
// no client can tell that from the next request's answer, so that next request must never be
// another caller's.
TEST_F(PooledConnections, AnAnswerRepeatedAfterTheNextRequestNeverReachesAnotherCaller) {
  for (const Tls tls : kWires) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(Named(Misbehaviour::kRepeatAfterNextRequest, tls) + ", " + route.method);
      const auto proxy = StandIn(Misbehaviour::kRepeatAfterNextRequest, tls, route.service_path);
      LocalApiServer server(kUxm, {"--api", proxy->Url(), "--api-key", "server-key"}, env, scratch);
      ASSERT_TRUE(server.Ready());
      for (const std::string key : {"key-A", "key-B", "key-C"}) {
        const std::string body = Ask(server, route, key);
        EXPECT_TRUE(Fresh(body, key)) << key << " got " << body;
      }
      for (const auto& carried : proxy->AuthorizationsByConnection()) {
        EXPECT_EQ(std::set<std::string>(carried.begin(), carried.end()).size(), 1u)
            << "one connection carried the requests of several callers";
      }
    }
  }
}

// A caller keeps its kept-alive connection from one request to the next, over plain HTTP and
// over TLS; a second caller's requests in between go out on connections of the second caller's.
TEST_F(PooledConnections, ACallerKeepsItsConnectionsAndSharesThemWithNoOtherCaller) {
  for (const Tls tls : kWires) {
    SCOPED_TRACE(tls == Tls::kNone ? "plain" : "TLS");
    // Misbehaving on no path: a well-behaved service.
    const auto proxy = StandIn(Misbehaviour::kRepeatAnswer, tls, "/nothing");
    LocalApiServer server(kUxm, {"--api", proxy->Url(), "--api-key", "server-key"}, env, scratch);
    ASSERT_TRUE(server.Ready());
    for (int i = 0; i < 50; ++i) Ask(server, kRoutes[0], "key-A");
    EXPECT_LE(proxy->Connections(), 2);
    for (int i = 0; i < 10; ++i) {
      Ask(server, kRoutes[1], "key-A");
      Ask(server, kRoutes[1], "key-B");
    }
    EXPECT_LE(proxy->Connections(), 4);
    for (const auto& carried : proxy->AuthorizationsByConnection()) {
      EXPECT_EQ(std::set<std::string>(carried.begin(), carried.end()).size(), 1u)
          << "one connection carried the requests of several callers";
    }
  }
}

// The sockets process `pid` holds that are connected to `port` on loopback, whatever their state.
int SocketsTo(pid_t pid, int port) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  int held = 0;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);  // the titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      const int remote_port = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
      held += remote_port == port && inodes.contains(inode);
    }
  }
  return held;
}

// Callers that come once and go leave no pile of connections behind: the server keeps idle
// connections for at most 64 callers, and closes the oldest before it answers the next.
TEST_F(PooledConnections, CallersThatCameOnceHoldNoMoreThanTheIdleBound) {
  const auto proxy = StandIn(Misbehaviour::kRepeatAnswer, Tls::kNone, "/nothing");
  LocalApiServer server(kUxm, {"--api", proxy->Url(), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  for (int i = 0; i < 80; ++i) Ask(server, kRoutes[0], "key-" + std::to_string(i));
  EXPECT_EQ(proxy->Connections(), 80);
  const int port = std::stoi(proxy->Url().substr(proxy->Url().rfind(':') + 1));
  EXPECT_LE(SocketsTo(server.Process().Pid(), port), 64);
  EXPECT_TRUE(proxy->WaitForOpenConnectionsAtMost(64));
}

}  // namespace
}  // namespace norvanta::e2e::pooled_connections
