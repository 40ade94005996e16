#pragma once
// Shared set-up of the endpoint tests of the service API client: a fake service with the main
// and partner bases and short links, a client pointed at it, log capture and golden files.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::api_endpoint_test {

using fake::Answer;
using fake::Base;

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

// The bytes of tests/fixtures/api/<name>.
inline std::string Golden(const std::string& name) {
  std::ifstream in(std::string(NORVANTA_TEST_FIXTURES) + "/api/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ApiEndpointTest : public ::testing::Test {
 protected:
  ApiEndpointTest() : fake({Base::Api, Base::Partner, Base::ShortLinks, Base::Store}) {
    params.BaseURL = fake.Url(Base::Api);
    params.JEVBaseURL = fake.Url(Base::Partner);
    params.AuthHeader = "Bearer secret-token";
    params.Timeout = std::chrono::seconds(10);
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

}  // namespace norvanta::api_endpoint_test
