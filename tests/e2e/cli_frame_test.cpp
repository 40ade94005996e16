// End-to-end checks of the command-line frame through the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"

namespace norvanta::e2e {
namespace {

// Runs the built uxm program with real arguments and checks what a caller can see: exit status,
// standard output, standard error and the requests that reached a fake API service. A test that
// needs the service first sets its answers, passes the returned address with --api, runs the
// program through Uxm and then reads the recorded requests. The answers must be in place before
// the run, because the program asks for /config in a step ahead of the command itself. The rest
// cover help text, shell completion, log output and the errors for bad settings.
class CliFrame : public UxmTest {
 protected:
  CliFrame() : UxmTest({fake::Base::Api}) {}
  // The API base of the fake service, answering GET /config with `body`.
  std::string ServiceWithConfig(const std::string& body) {
    ServeConfig(body);
    return fake.Url(fake::Base::Api);
  }
};

// Takes the first word of each line under the heading, up to the first line not indented by two
// blanks, such as the empty line that closes the block. Without the heading the result is empty,
// so a changed help layout shows up as a failed comparison.
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  size_t at = help.find("Available Commands:\n");
  if (at == std::string::npos) return names;
  // The heading is 19 characters and its newline one more, so adding 20 lands on the first
  // command's line. Change both together.
  std::istringstream lines(help.substr(at + 20));
  std::string line;
  while (std::getline(lines, line) && line.starts_with("  ")) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

TEST_F(CliFrame, HelpListsTheTopLevelCommandsByNameWithoutHiddenOnes) {
  Ran r = Uxm({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto names = ListedCommands(r.out);
  const std::vector<std::string> expected = {"certify",
                                             "completion",
                                             "delete-access",
                                             "download",
                                             "export",
                                             "generate-keys",
                                             "has-pades-signatures",
                                             "health",
                                             "help",
                                             "identity",
                                             "info",
                                             "login",
                                             "logout",
                                             "org",
                                             "ping",
                                             "prepare",
                                             "qes",
                                             "register",
                                             "request",
                                             "retract",
                                             "revoke",
                                             "seal",
                                             "server",
                                             "sign",
                                             "signing-process",
                                             "user",
                                             "verify"};
  // Compares the whole list, order included, so a new top-level command has to be added above. The
  // hash command run in a later test is absent from the list, and this fails if it ever appears in
  // the help.
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(r.err, "");
}

TEST_F(CliFrame, AMissingArgumentPrintsTheErrorAndUsageOnStandardError) {
  Ran r = Uxm({"request", "list"});
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, which leaves the flag list after the usage line free to change.
  EXPECT_TRUE(
      r.err.starts_with("Error: accepts 1 arg(s), received 0\nUsage:\n  uxm request list [input file | URL] "
                        "[flags]\n"))
      << r.err;
  // Standard output carries the same message without the "Error: " prefix and without the usage
  // text.
  EXPECT_EQ(r.out, "accepts 1 arg(s), received 0\n");
}

TEST_F(CliFrame, TheHiddenCommandRunsThroughItsPreRunStep) {
  std::string api = ServiceWithConfig(R"({"root_ca_key":"k","client_versions":{}})");
  Ran r = Uxm({"hash", "--api", api});
  EXPECT_EQ(r.status, 0) << r.err;
  // The Keccak-256 of the empty standard input.
  EXPECT_EQ(r.out, "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(fake.Requests(fake::Base::Api, "GET", "/config").size(), 1u);
}

TEST_F(CliFrame, BashCompletionCompletesCommandNames) {
  Ran script = Uxm({"completion", "bash"});
  ASSERT_EQ(script.status, 0) << script.err;
  auto file = scratch.dir() / "uxm.bash";
  // The temporary stream is closed at the end of this statement, so the script is fully on disk
  // before a shell sources it.
  std::ofstream(file) << script.out;
  auto complete = [&](const std::string& line) {
    // Sets by hand the variables bash fills in when Tab is pressed, then calls the completion
    // function and prints its replies one to a line. For "uxm req" the words are uxm and req,
    // COMP_CWORD is 1 and COMP_POINT is 7, the end of the line.
    std::string shell = "source '" + file.string() + "'; COMP_LINE='" + line + "'; COMP_POINT=${#COMP_LINE}; " +
                        "read -ra COMP_WORDS <<< \"$COMP_LINE\"; COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); " +
                        "__uxm_complete; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return RunProgram("/bin/bash", {"-c", shell},
                      {{"PATH", std::filesystem::path(kUxm).parent_path().string() + ":/usr/bin:/bin"}}, scratch)
        .out;
  };
  EXPECT_EQ(complete("uxm req"), "request\n");
  EXPECT_EQ(complete("uxm request li"), "list\n");
  EXPECT_EQ(complete("uxm --tim"), "--timeout\n");
  EXPECT_EQ(complete("uxm ha"), "has-pades-signatures\n");  // the hidden hash is not offered
}

// The zsh and fish scripts, where those shells are installed.
TEST_F(CliFrame, ZshAndFishCompletionCompleteCommandNames) {
  // The built program's directory comes first, so a bare uxm in the probe finds this build ahead
  // of an installed one.
  const std::string path = std::filesystem::path(kUxm).parent_path().string() + ":/usr/bin:/bin";
  for (const char* shell : {"zsh", "fish"}) {
    std::string binary = std::string("/usr/bin/") + shell;
    // A shell that is not installed is passed over, so on a machine with neither the test passes
    // without checking anything.
    if (!std::filesystem::exists(binary)) continue;
    Ran script = Uxm({"completion", shell});
    ASSERT_EQ(script.status, 0) << script.err;
    auto file = scratch.dir() / (std::string("uxm.") + shell);
    std::ofstream(file) << script.out;
    // The zsh probe replaces the completion system's own functions with stubs that print what they
    // are given; compadd drops its first two arguments and prints the rest. CURRENT counts from 1,
    // so 2 points at req in (uxm req). Fish needs no stubs, as complete -C prints the completions
    // of a line.
    std::string probe =
        std::string(shell) == "zsh"
            ? "compdef() { :; }; compadd() { shift 2; print -l -- \"$@\"; }; _files() { print FILES; }; source '" +
                  file.string() +
                  "'; words=(uxm req); CURRENT=2; _uxm; words=(uxm request li); CURRENT=3; _uxm; "
                  "words=(uxm sign ''); CURRENT=3; _uxm"
            : "source '" + file.string() + "'; complete -C 'uxm req'; complete -C 'uxm request li'";
    Ran r = RunProgram(binary, {"-c", probe}, {{"PATH", path}}, scratch);
    // Only the zsh probe also asks about the argument of sign, where file names are offered, hence
    // its extra FILES line.
    EXPECT_EQ(r.out, std::string(shell) == "zsh" ? "request\nlist\nFILES\n" : "request\nlist\n") << shell << r.err;
  }
}

TEST_F(CliFrame, ThePreRunStepMakesOneConfigRequest) {
  std::string api = ServiceWithConfig(R"({"root_ca_key":"root-key","client_versions":{}})");
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, R"({"email":"a@example.com"})"));
  fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
  Ran r = Uxm({"user", "--api", api, "--api-key", "key-123"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(fake.Requests(fake::Base::Api, "GET", "/config").size(), 1u);
  auto requests = fake.Requests(fake::Base::Api);
  // One request for the configuration and two for the account. This has to stop the test on a
  // mismatch, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  // Being first in the list shows that the configuration is fetched before the command's own
  // calls.
  EXPECT_EQ(requests[0].Path(), "/config");
  EXPECT_EQ(requests[0].Header("Authorization"), "key-123");
  EXPECT_EQ(requests[0].Header("User-Agent"), "uxm-cli/1.13.25");
  EXPECT_TRUE(requests[0].HasHeader("traceparent"));
}

// The minimum of 99.0.0 lies far above the 1.13.25 the program reports in its User-Agent, so the
// run is refused. The test never creates doc.pdf, yet the only message on standard output is the
// one about the version.
TEST_F(CliFrame, AVersionTheServiceRefusesEndsTheCommandWithStatusOne) {
  std::string api = ServiceWithConfig(R"({"client_versions":{"minimum":{"norvanta-cli":">=99.0.0"}}})");
  Ran r = Uxm({"sign", "doc.pdf", "--api", api});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CLI version not supported\n");
  EXPECT_NE(r.err.find("level=ERROR msg=\"Current version is below minimal version\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: CLI version not supported\n"), std::string::npos) << r.err;
}

TEST_F(CliFrame, LogRecordsGoToStandardErrorAndResultsAloneToStandardOutput) {
  // A deprecation inside the error lead time: an error-level record on a run that goes on.
  std::string api = ServiceWithConfig(
      R"({"client_versions":{"minimum":{"norvanta-cli":">=1.0.0"},"deprecated":{"norvanta-cli/<99.0.0":"2999-01-01T00:00:00Z"},)"
      R"("lead_time_error":9223372036854775807,"lead_time_warning":9223372036854775807}})");
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, R"({"email":"a@example.com"})"));
  fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
  Ran r = Uxm({"user", "--api", api});
  // An exact match, so a single log record straying into standard output would fail here.
  EXPECT_EQ(r.out, "{\n  \"email\": \"a@example.com\"\n}\n");
  EXPECT_NE(r.err.find("level=ERROR msg=\"Current version is deprecated\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("trace_id="), std::string::npos) << r.err;
}

// Every secret value contains the upper-case word SECRET, so one search finds any of them. Flag
// names such as --client-secret are lower case and do not match.
TEST_F(CliFrame, SecretsNeverReachTheLogsAtAnyLevel) {
  std::string api = ServiceWithConfig(R"({"client_versions":{}})");
  for (const auto& secret_flags :
       std::vector<std::vector<std::string>>{{"--api-key", "SECRET-API-KEY", "--client-secret", "SECRET-CLIENT",
                                              "--remote-logging-auth-header", "Bearer SECRET-REMOTE"},
                                             {"--token", "SECRET-TOKEN", "--auth-params", "api-key;SECRET-PARAM"}}) {
    std::vector<std::string> args = {"-vvvv", "user", "--api", api};
    args.insert(args.end(), secret_flags.begin(), secret_flags.end());
    Ran r = Uxm(args);
    // Proves that debug records were written at all; without them the two searches below would
    // pass on an empty log.
    EXPECT_NE(r.err.find("level=DEBUG"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
  }
}

TEST_F(CliFrame, RemoteLoggingShipsTheRunsRecordsWhenTheCommandReturns) {
  std::string api = ServiceWithConfig(R"({"client_versions":{}})");
  fake.On(fake::Base::Api, "POST", "/metric/logs", fake::Answer::Status(204));
  Ran r = Uxm({"-vv", "user", "--api", api, "--remote-logging", "--remote-logging-auth-header", "Bearer remote-1"});
  // No answer for /user is set up in this test and the run fails, so the check covers shipping the
  // records of a failed command too.
  EXPECT_EQ(r.status, 1);
  auto shipped = fake.Requests(fake::Base::Api, "POST", "/metric/logs");
  // Exactly one POST: the records of the run arrive together in one batch.
  ASSERT_EQ(shipped.size(), 1u) << r.err;
  EXPECT_EQ(shipped[0].Header("Authorization"), "Bearer remote-1");
  EXPECT_NE(shipped[0].body.find("No minimal version found for CLI"), std::string::npos) << shipped[0].body;
}

// Remote logging settings that cannot work end the run with one message, prefixed once, that
// names the value as it was given.
TEST_F(CliFrame, UnusableRemoteLoggingSettingsAreNamedOnce) {
  // The messages ending in a newline also check that nothing follows the number. The value
  // -9000000000 does not fit in 32 bits and would be reported as -410065408 if it were cut down to
  // them.
  for (const auto& [flag, value, message] :
       {std::tuple{"--remote-logging-batch-size", "0", "remote logging: batch size must be at least 1, got 0"},
        std::tuple{"--remote-logging-batch-size", "-5", "remote logging: batch size must be at least 1, got -5\n"},
        std::tuple{"--remote-logging-batch-size", "-9000000000",
                   "remote logging: batch size must be at least 1, got -9000000000\n"},
        std::tuple{"--remote-logging-flush-interval", "0s",
                   "remote logging: flush interval must be greater than zero, got 0s"}}) {
    SCOPED_TRACE(flag);
    Ran r = Uxm({"ping", "--remote-logging", flag, value});
    EXPECT_EQ(r.status, 1);
    // The two streams are joined because the message may appear on either.
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(message), std::string::npos) << all;
    EXPECT_EQ(all.find("remote logging: remote logging"), std::string::npos) << all;
  }
}

TEST_F(CliFrame, AnUnknownLogLevelIsWarnedAbout) {
  Ran r = Uxm({"logout"}, "", {{"LOG_LEVEL", "chatty"}});
  // An unknown level is no error: the command still succeeds and its output is unchanged.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_TRUE(
      r.err.starts_with("WARNING: Unknown LOG_LEVEL \"chatty\". Expected one of DEBUG, INFO, WARN, WARNING, "
                        "ERROR. Defaulting to ERROR.\n"))
      << r.err;
}

// A back-quoted word in a flag's help is the value name its usage line shows, without the back
// quotes; other flags show their type. Every command with such flags, in one table.
TEST_F(CliFrame, HelpShowsTheBackQuotedWordAsTheValueName) {
  const std::string encryption_key =
      "      --encryption-key generate-keys   Encryption key in hexadecimal format. Generate one with generate-keys. "
      "If none is given, a new one is generated for you.";
  // Only the first back-quoted word becomes the value name and loses its quotes; the later `QES`
  // keeps them.
  const std::string legal_weight =
      "      --legal-weight SES   Optional parameter to specify legal weight of the signature. It can be SES or "
      "`QES`. Defaults to 'SES'";
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> lines;  // expected usage lines, blanks between the columns squeezed
  };
  const std::vector<Case> cases = {
      {{"sign"}, {encryption_key, legal_weight}},
      {{"register"}, {encryption_key, legal_weight}},
      {{"certify"}, {encryption_key, legal_weight}},
      {{"retract"}, {legal_weight}},
      {{"prepare"}, {encryption_key}},
      {{"seal"}, {encryption_key}},
      {{"request", "create"}, {encryption_key}},
      {{"request", "edit", "add-file"}, {encryption_key}},
  };
  // A line with every run of three or more blanks after its flag made into three.
  auto squeezed = [](const std::string& line) {
    std::string out;
    std::size_t blanks = 0;
    for (char c : line) {
      blanks = c == ' ' ? blanks + 1 : 0;
      // While the output holds nothing but blanks every character is kept, so the six blanks
      // before a flag survive. After that the fourth and later blanks of a run are dropped: twenty
      // become three, one stays one. The column width differs between commands, and this lets one
      // expected line serve them all.
      if (blanks <= 3 || out.find_first_not_of(' ') == std::string::npos) out += c;
    }
    return out;
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.push_back("--help");
    SCOPED_TRACE(args.front());
    Ran r = Uxm(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> shown;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) shown.push_back(squeezed(line));
    for (const std::string& want : c.lines) {
      // Looks for the whole line, so text missing or added at its end counts as a failure.
      EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace norvanta::e2e
