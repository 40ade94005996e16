#pragma once
// The one fixture of the end-to-end tests: the service's stand-in on loopback, a folder of the
// test's own, and the runner of the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/run_program.hpp"
#include "fake/fake_service.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::e2e {

inline const std::string kUxm = NORVANTA_UXM_BINARY;

// The service's configuration without a version policy.
inline constexpr const char* kNoVersionPolicy = R"({"client_versions":{}})";

class UxmTest : public ::testing::Test {
 protected:
  explicit UxmTest(const std::vector<fake::Base>& bases = {std::begin(fake::kAllBases), std::end(fake::kAllBases)})
      : fake(bases) {
    ServeConfig();
  }

  // GET /config answers `body`.
  void ServeConfig(const std::string& body = kNoVersionPolicy) {
    fake.On(fake::Base::Api, "GET", "/config", fake::Answer::Json(200, body));
  }

  // Runs the program with `args` followed by `service_args`, in `work_dir` when one is set, with
  // `env` and `extra_env` (which wins) in its environment.
  Ran Uxm(std::vector<std::string> args, const std::string& stdin_text = "",
          const std::map<std::string, std::string>& extra_env = {}) {
    WithService(args);
    std::map<std::string, std::string> vars = env;
    for (const auto& [name, value] : extra_env) vars[name] = value;
    if (work_dir.empty()) return RunProgram(kUxm, args, vars, scratch, stdin_text);
    std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", work_dir.string()};
    AddProgram(words, vars, args);
    return RunProgram("/bin/sh", words, vars, scratch, stdin_text);
  }

  // Runs the program as Uxm does, behind the shell text `prelude`, which ends where the program's
  // own command line starts: "cat p.pdf | exec" feeds it p.pdf through a pipe.
  Ran UxmAfter(const std::string& prelude, std::vector<std::string> args) {
    WithService(args);
    const std::string where = work_dir.empty() ? scratch.dir().string() : work_dir.string();
    std::vector<std::string> words = {"-c", "cd \"$1\" && shift && " + prelude + " \"$@\"", "sh", where};
    std::map<std::string, std::string> vars = env;
    AddProgram(words, vars, args);
    return RunProgram("/bin/sh", words, vars, scratch);
  }

  // Appends the program and `args` to the words of a shell that runs it. A library the run
  // preloads (LD_PRELOAD: a shim, behind a sanitizer build's runtime) is taken out of the shell's
  // environment `vars` and set for the program alone (env): the shell and the tools it runs before
  // the program never load it (a sanitizer's runtime aborts a tool it was not built for).
  static void AddProgram(std::vector<std::string>& words, std::map<std::string, std::string>& vars,
                         const std::vector<std::string>& args) {
    if (const auto preload = vars.find("LD_PRELOAD"); preload != vars.end()) {
      words.insert(words.end(), {"/usr/bin/env", "LD_PRELOAD=" + preload->second});
      vars.erase(preload);
    }
    words.push_back(kUxm);
    words.insert(words.end(), args.begin(), args.end());
  }

  // Appends `service_args`, and with them a time limit for a service call far beyond what a
  // loaded machine takes, unless the run gives its own.
  void WithService(std::vector<std::string>& args) const {
    const bool own_timeout = std::ranges::any_of(
        args, [](const std::string& word) { return word == "--timeout" || word.starts_with("--timeout="); });
    args.insert(args.end(), service_args.begin(), service_args.end());
    if (!service_args.empty() && !own_timeout) args.insert(args.end(), {"--timeout", test_support::kFarDeadlineFlag});
  }

  Scratch scratch{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fake::FakeService fake;
  // Appended to every run: the API base and a credential, as the fixture chooses.
  std::vector<std::string> service_args;
  std::map<std::string, std::string> env;
  std::filesystem::path work_dir;
};

}  // namespace norvanta::e2e
