#include "server/server_test_support.hpp"

#include <sstream>

#include "platform/util/ascii_case.hpp"

namespace norvanta::server_test {

std::string CurlRun::Header(std::string_view name) const {
  std::istringstream lines(headers);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !util::EqualFoldAscii(line.substr(0, colon), name)) continue;
    const size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

CurlRun Curl(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv{"curl", "-sS", "-i"};
  argv.insert(argv.end(), args.begin(), args.end());
  const test_support::ToolRun run = test_support::RunTool(argv, input);
  CurlRun out;
  out.exit = run.status;
  out.errors = run.errors;
  std::string_view rest = run.output;
  // Interim answers (100 Continue) come first, each with a header block of its own.
  for (;;) {
    const size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      out.headers = std::string(rest);
      break;
    }
    out.headers = std::string(rest.substr(0, end));
    rest.remove_prefix(end + 4);
    if (!out.headers.starts_with("HTTP/1.1 1")) {
      out.body = std::string(rest);
      break;
    }
  }
  if (out.headers.size() > 12) out.status = std::atoi(out.headers.substr(9, 3).c_str());
  return out;
}

TestServer::TestServer(server::Router router, server::ServerOptions options) {
  options.Host = "127.0.0.1";
  options.Port = "0";
  auto listening = server::Server::Listen(Context(), options, std::move(router));
  if (!listening) {
    ADD_FAILURE() << listening.error().Text();
    return;
  }
  server_ = std::move(*listening);
}

std::string TestServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(server_ ? server_->Port() : 0) + std::string(target);
}

}  // namespace norvanta::server_test
