#pragma once
// Shared set-up of the Local API server tests: a server on a loopback port with a router of
// the test's own, curl as the client, and the captured log.
#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/request.hpp"
#include "server/response.hpp"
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

// An answer as a handler wrote it, without a connection.
struct Captured {
  int status = 0;
  http::Header header;
  std::string body;
  bool finished = false;
  bool aborted = false;
};

// A request as the framework hands it to the handlers: `target` is path and query, `body` the
// whole body with its length announced.
std::unique_ptr<server::Request> MakeRequest(std::string method, std::string target,
                                             std::vector<std::pair<std::string, std::string>> headers = {},
                                             std::string body = {});
// A response whose answer goes to `captured`.
std::unique_ptr<server::Response> CaptureResponse(Captured& captured);

// What is left in a document stream from its start ("<none>" for no stream).
std::string ReadWhole(const std::shared_ptr<std::istream>& in);

// A one-page PDF made here; with `field` not empty it has an empty signature field of that name.
std::string SmallPdf(std::string_view field = {});

}  // namespace norvanta::server_test
