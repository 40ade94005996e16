#pragma once
// Shared set-up of the tests of the service clients against the fake service: log capture,
// golden files, a clock that moves only when polling sleeps, and the fixtures that point the
// API client (through its parameters or the "local" environment) and the document-side
// client at the fake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/docapi/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::client_test {

using fake::Answer;
using fake::Base;

using test_support::LogCapture;

// A loopback server that answers every request with the same raw bytes, for answers the fake
// service cannot give (a status line with a reason phrase of the server's own).
class RawAnswerServer {
 public:
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawAnswerServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  RawAnswerServer(const RawAnswerServer&) = delete;
  RawAnswerServer& operator=(const RawAnswerServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      int conn = accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      // The request: its head, then as many body bytes as Content-Length says.
      std::string in;
      char buf[4096];
      size_t head_end = std::string::npos;
      size_t want = 0;
      for (;;) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
          head_end += 4;
          std::string lower = in.substr(0, head_end);
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          size_t at = lower.find("content-length:");
          want = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
        }
        if (head_end != std::string::npos && in.size() >= head_end + want) break;
      }
      (void)!write(conn, answer_.data(), answer_.size());
      close(conn);
    }
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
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
    params.Timeout = test_support::kFarDeadline;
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
    params.Timeout = test_support::kFarDeadline;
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
