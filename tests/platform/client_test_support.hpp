#pragma once
// Shared set-up of the tests of the service clients against the fake service: log capture,
// golden files, a clock that moves only when polling sleeps, and the fixtures that point the
// API client (through its parameters or the "local" environment) and the document-side
// client at the fake.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/api/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/docapi/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::client_test {

using fake::Answer;
using fake::Base;

// Every record of the default logger at `level` or above as text while in scope.
class LogCapture {
 public:
  explicit LogCapture(logs::Level level = logs::Level::Debug) {
    logs::SetDefault(logs::Logger(logs::NewTextHandler(out_, logs::HandlerOptions{level, nullptr})));
  }
  ~LogCapture() { logs::ResetDefault(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// The bytes of tests/fixtures/api/<name>.
inline std::string Golden(const std::string& name) {
  std::ifstream in(std::string(NORVANTA_TEST_FIXTURES) + "/api/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// How often `what` stands in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A steady clock that only moves when the polling sleeps.
struct ManualClock {
  using Clock = docapi::PollTiming::Clock;
  Clock::time_point now{};
  std::vector<Clock::duration> sleeps;

  docapi::PollTiming Timing(Clock::duration period = std::chrono::seconds(2)) {
    docapi::PollTiming t;
    t.period = period;
    t.now = [this] { return now; };
    t.sleep = [this](Clock::duration d) {
      sleeps.push_back(d);
      now += d;
    };
    return t;
  }
  Clock::duration Elapsed() const { return now - Clock::time_point{}; }
};

// The API client's parameters pointed at the fake's main and partner bases (with short links
// and the store beside them).
class ApiEndpointTest : public ::testing::Test {
 protected:
  ApiEndpointTest() : fake({Base::Api, Base::Partner, Base::ShortLinks, Base::Store}) {
    params.BaseURL = fake.Url(Base::Api);
    params.JEVBaseURL = fake.Url(Base::Partner);
    params.AuthHeader = "Bearer secret-token";
    params.Timeout = std::chrono::seconds(10);
    params.UserAgent = config::GetUserAgent("");
    client = api::NewClient(params);
  }

  // The only request the base received; fails the test when there is not exactly one.
  fake::Request Only(Base base = Base::Api) {
    auto requests = fake.Requests(base);
    EXPECT_EQ(requests.size(), 1u) << "requests on " << fake::BaseName(base);
    return requests.empty() ? fake::Request{} : requests.front();
  }

  Context ctx;
  fake::FakeService fake;
  api::ClientParams params;
  std::shared_ptr<api::Client> client;
};

// The "local" environment pointed at the fake service, and client parameters taken from it
// with the given Authorization.
class LocalEnvironmentTest : public ::testing::Test {
 protected:
  explicit LocalEnvironmentTest(std::string auth_header) : auth_header_(std::move(auth_header)) {}

  void SetUp() override {
    auto env = config::GetConfig("local");
    ASSERT_TRUE(env);
    env->ApiURL = fake.Url(Base::Api);
    env->JEVApiURL = fake.Url(Base::Partner);
    env->KeycloakURL = fake.Url(Base::Identity);
    local = *env;
    params.BaseURL = local.ApiURL;
    params.JEVBaseURL = local.JEVApiURL;
    params.KeycloakURL = local.KeycloakURL;
    params.AuthHeader = auth_header_;
    params.Tenant = "acme";
    params.Timeout = std::chrono::seconds(10);
    params.UserAgent = config::GetUserAgent("");
  }

  std::shared_ptr<api::Client> Client() { return api::NewClient(params); }

  fake::FakeService fake;
  config::Config local;
  api::ClientParams params;

 private:
  std::string auth_header_;
};

// The fake service, with the document-side client built on its document base.
class DocApiTest : public ::testing::Test {
 protected:
  std::string Base() const { return fake.Url(fake::Base::Document); }

  std::shared_ptr<docapi::Client> NewClient(std::string authorization = "Bearer conf",
                                            std::shared_ptr<authentication::Client> keycloak = nullptr,
                                            std::string base = {}) {
    if (!keycloak)
      keycloak = authentication::NewKeycloakClient(fake.Url(fake::Base::Identity), authorization, "cli", "acme");
    config::Config run;
    run.StorageURL = Base() + "/storage";
    docapi::ClientOptions options = docapi::ClientOptionsFor(run, "uxm-cli/1.13.25");
    options.Polling = clock.Timing();
    return docapi::NewClient(std::move(keycloak), base.empty() ? Base() : base, std::move(authorization), options);
  }

  fake::FakeService fake;
  ManualClock clock;
};

}  // namespace norvanta::client_test
