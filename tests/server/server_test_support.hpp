#pragma once
// Shared set-up of the Local API server tests: a server on a loopback port with a router of
// the test's own, curl as the client, and the captured log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/server.hpp"
#include "support/external_tool.hpp"
#include "support/log_capture.hpp"

namespace norvanta::server_test {

using test_support::LogCapture;

// One exchange as curl saw it.
struct CurlRun {
  int exit = -1;  // curl's exit status
  int status = 0;
  std::string headers;  // the final answer's header block
  std::string body;
  std::string errors;

  // The value of an answer header field (name without regard to case), "" when absent.
  std::string Header(std::string_view name) const;
};

// Runs curl with the arguments after "-sS -i" and splits its output into the final answer's
// status, header block and body.
CurlRun Curl(const std::vector<std::string>& args, std::string_view input = {});

// A listening server on 127.0.0.1 with an ephemeral port.
class TestServer {
 public:
  explicit TestServer(server::Router router, server::ServerOptions options = {});
  std::string Url(std::string_view target = "") const;
  server::Server& Get() { return *server_; }

 private:
  std::unique_ptr<server::Server> server_;
};

}  // namespace norvanta::server_test
