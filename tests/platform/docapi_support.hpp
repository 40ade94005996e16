#pragma once
// Shared pieces of the document-side and one-shot client tests: a log capture, a clock that
// moves only when the polling sleeps, and a fixture with the fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/api/keycloak_client.hpp"
#include "platform/docapi/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::docapi_test {

// Every record of the default logger as text while in scope.
class LogCapture {
 public:
  LogCapture() {
    logs::SetDefault(logs::Logger(logs::NewTextHandler(out_, logs::HandlerOptions{logs::Level::Debug, nullptr})));
  }
  ~LogCapture() { logs::ResetDefault(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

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

// The fake service, with the document-side client built on its document base.
class DocApiTest : public ::testing::Test {
 protected:
  std::string Base() const { return fake.Url(fake::Base::Document); }

  std::shared_ptr<docapi::Client> NewClient(std::string authorization = "Bearer conf",
                                            std::shared_ptr<authentication::Client> keycloak = nullptr,
                                            std::string base = {}) {
    if (!keycloak)
      keycloak = authentication::NewKeycloakClient(fake.Url(fake::Base::Identity), authorization, "cli", "acme");
    docapi::ClientOptions options;
    options.Polling = clock.Timing();
    return docapi::NewClient(std::move(keycloak), base.empty() ? Base() : base, std::move(authorization), options);
  }

  fake::FakeService fake;
  ManualClock clock;
};

}  // namespace norvanta::docapi_test
