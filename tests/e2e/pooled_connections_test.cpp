// The program's kept-alive connections to the service behind a proxy that sends bytes no request
// asked for (an answer twice, a byte past an answer, a 408 on an idle connection): as a command
// and through the Local API with two callers, every request gets its own answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "fake/misbehaving_proxy.hpp"
#include "support/fake_user.hpp"

namespace norvanta::e2e::pooled_connections {
namespace {

using fake::Answer;
using fake::Base;
using fake::Misbehaviour;

constexpr Misbehaviour kMisbehaviours[] = {Misbehaviour::kRepeatAnswer, Misbehaviour::kByteAfterAnswer,
                                           Misbehaviour::kTimeoutWhenIdle};

class PooledConnections : public UxmTest {
 protected:
  PooledConnections() : UxmTest({Base::Api}) {}
};

// `register` polls a pending registration again a second later: the connection waits in the
// pool meanwhile, and what arrives on it then is no answer to the second poll.
TEST_F(PooledConnections, ARegistrationIsPolledAgainOnAConnectionThatHoldsNoStrayBytes) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, test_support::FakeUserJson(fake, false)));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-1"})"));
  for (const Misbehaviour misbehaviour : kMisbehaviours) {
    SCOPED_TRACE(static_cast<int>(misbehaviour));
    fake.ClearJournal();
    fake.On(Base::Api, "GET", "/file/register/status",
            {Answer::Json(200, R"({"status":"pending"})"), Answer::Json(200, R"({"status":"success"})")});
    fake::MisbehavingProxy proxy(fake.Url(Base::Api), misbehaviour, "/file/register/status");
    service_args = {"--api", proxy.Url(), "--api-key", "key"};
    Ran r = Uxm({"register", "https://files.example/contract.pdf", "--hash", "0xabc", "-vvv"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_GE(proxy.StraySends(), 1);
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

// Two callers of the Local API with keys of their own, one after the other on the server's pooled
// connection: the second never gets what the service sent after the first one's answer.
TEST_F(PooledConnections, NoCallerOfTheLocalApiGetsAnAnswerMadeForAnother) {
  fake.On(Base::Api, "GET", "/ping",
          [](const fake::Request& r) { return Answer::Text(200, "pong for " + r.Header("Authorization")); });
  for (const Misbehaviour misbehaviour : kMisbehaviours) {
    SCOPED_TRACE(static_cast<int>(misbehaviour));
    fake::MisbehavingProxy proxy(fake.Url(Base::Api), misbehaviour, "/ping");
    LocalApiServer server(kUxm, {"--api", proxy.Url(), "--api-key", "server-key"}, env, scratch);
    ASSERT_TRUE(server.Ready());
    auto ping = [&](const std::string& key) { return Curl({"-H", "Authorization: " + key, server.Url("/ping")}); };
    const e2e::Answer first = ping("key-A");
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "\"pong for key-A\"\n");
    // Every connection that carried an answer had its stray bytes before the second caller comes.
    ASSERT_TRUE(proxy.WaitForStraySends(misbehaviour == Misbehaviour::kTimeoutWhenIdle ? proxy.Connections() : 1));
    const e2e::Answer second = ping("key-B");
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body, "\"pong for key-B\"\n");
  }
}

}  // namespace
}  // namespace norvanta::e2e::pooled_connections
