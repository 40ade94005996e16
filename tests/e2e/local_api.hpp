#pragma once
// Driving `uxm server` from end-to-end tests: a free loopback port, curl as the client, and a
// server started against the fake service that is ready once it answers.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.hpp"
#include "support/api_description.hpp"
#include "support/external_tool.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::e2e {

// A loopback port that was free a moment ago (the probe socket is closed on return).
inline std::string FreePort() {
  Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
  return std::to_string(probe.address().port());
}

struct Answer {
  int exit = -1;  // curl's exit status
  int status = 0;
  std::string headers;
  std::string body;
};

// The value of a header of the answer ("" when absent); names compared as written.
inline std::string HeaderValue(const Answer& a, const std::string& name);

// The description the Local API serves, as the first server of the test served it; empty until
// then.
inline test_support::Description& ServedDescription() {
  static test_support::Description description;
  return description;
}

// An answer of one of the described operations must have a status, and where it has a body a
// content type, that the description lists for that operation: the description says what the
// server answers. The operation is read off curl's arguments (-X, else POST with a body, else
// GET, and the address).
inline void ExpectDescribed(const std::vector<std::string>& args, const Answer& a) {
  std::string method = "GET", url;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-X" || arg == "--request") && i + 1 < args.size()) {
      method = args[++i];
    } else if (arg.starts_with("-d") || arg.starts_with("--data") || arg == "-F" || arg == "--form" ||
               arg == "--json") {
      if (method == "GET") method = "POST";
    } else if (arg.starts_with("http://")) {
      url = arg;
    }
  }
  if (url.empty() || a.status == 0) return;
  const std::size_t path_at = url.find('/', std::string("http://").size());
  std::string path = path_at == std::string::npos ? "/" : url.substr(path_at);
  path = path.substr(0, path.find_first_of("?#"));
  const std::string operation = ServedDescription().OperationOf(method, path);
  if (operation.empty()) return;
  const std::set<std::string>* described = ServedDescription().Response(operation, a.status);
  if (described == nullptr) {
    ADD_FAILURE() << operation << " answered " << a.status << ", which its description does not list";
    return;
  }
  // The media type without its parameters, as a client reads it (blanks around it are not part of it).
  std::string type = HeaderValue(a, "Content-Type");
  type = type.substr(0, type.find(';'));
  type = type.substr(0, type.find_last_not_of(" \t") + 1);
  if (a.body.empty() || described->empty()) return;
  EXPECT_TRUE(described->contains(type)) << operation << " answered " << a.status << " with " << type
                                         << ", which its description does not list";
}

// Runs curl with the arguments; the answer's status, headers and body. The time limit only keeps
// a hung server from holding the suite: a fully loaded machine may take long over one signing.
// An answer of a described operation is checked against the description (ExpectDescribed).
inline Answer Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS", "-i", "--max-time", "300"});
  auto run = test_support::RunTool(args);
  Answer a;
  a.exit = run.status;
  const size_t end = run.output.find("\r\n\r\n");
  a.headers = run.output.substr(0, end);
  if (end != std::string::npos) a.body = run.output.substr(end + 4);
  if (a.headers.size() > 12) a.status = std::atoi(a.headers.substr(9, 3).c_str());
  // Without an answer the body says why, for the failure message that prints it: a time-out
  // (exit 28) is a server that never answered, an empty reply or a reset one that gave up.
  if (a.status == 0) a.body = "no answer: curl exited " + std::to_string(a.exit) + ": " + run.errors;
  ExpectDescribed(args, a);
  return a;
}

// The value of a header of the answer ("" when absent); names compared as written.
inline std::string HeaderValue(const Answer& a, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = a.headers.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  return a.headers.substr(begin, a.headers.find("\r\n", begin) - begin);
}

// The servers of the tests log every step of their requests (down to each call to the service),
// so that the log a failed test prints shows where a request stood.
inline constexpr const char* kServerLogFlag = "-vvv";

// Starts `uxm server` on a free loopback port, run with `args` after "server -vvv -p PORT", into
// `process` and `port`; true once it serves its description. A port taken by someone else between
// the probe and the server's bind ends the server at once; it is then started again on another
// port. The answer that shows readiness may come from that other server, so the server must still
// run a moment after it. When it never comes up, `process` is the last one started. `streams` are
// the server's standard streams (standard error `error_descriptor` when one is given).
// `log_flag` "" leaves the server at its default log level.
inline bool StartServerOnAFreePort(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env, const Scratch& scratch,
                                   std::unique_ptr<Background>& process, std::string& port,
                                   Streams streams = Streams::kFiles, int error_descriptor = -1,
                                   const std::string& log_flag = kServerLogFlag) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = FreePort();
    std::vector<std::string> words{"server"};
    if (!log_flag.empty()) words.push_back(log_flag);
    words.insert(words.end(), {"-p", port});
    words.insert(words.end(), args.begin(), args.end());
    process = std::make_unique<Background>(program, words, env, scratch, "server", streams, error_descriptor);
    bool answered = false;
    for (int i = 0; i < 400 && process->Running() && !answered; ++i) {
      const Answer served = Curl({"--max-time", "2", "http://127.0.0.1:" + port + "/openapi.yaml"});
      answered = served.status == 200;
      if (answered && ServedDescription().operations.empty()) {
        ServedDescription() = test_support::ReadDescription(served.body);
      }
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (process->Running()) return true;
    }
  }
  return false;
}

// `uxm server` started as StartServerOnAFreePort starts it, with a service time-out far beyond
// what a loaded machine takes; stopped when it goes out of scope.
class LocalApiServer {
 public:
  LocalApiServer(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const Scratch& scratch,
                 const std::string& log_flag = kServerLogFlag) {
    std::vector<std::string> words{"--timeout", test_support::kFarDeadlineFlag};
    words.insert(words.end(), args.begin(), args.end());
    ready_ = StartServerOnAFreePort(program, words, env, scratch, process_, port_, Streams::kFiles, -1, log_flag);
    if (!ready_) ADD_FAILURE() << "the server did not come up: " << process_->Err();
  }

  // A failed test shows what the server logged.
  ~LocalApiServer() {
    if (::testing::Test::HasFailure() && process_) std::cerr << "uxm server's log:\n" << process_->Err();
  }
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  Background& Process() { return *process_; }

 private:
  std::string port_;
  std::unique_ptr<Background> process_;
  bool ready_ = false;
};

}  // namespace norvanta::e2e
