#include <gtest/gtest.h>

#include <sstream>

#include "cli/command/parser.hpp"
#include "cli/command_tree.hpp"
#include "cli/program.hpp"
#include "platform/errors/error.hpp"
#include "support/external_tool.hpp"

namespace norvanta::cli {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

struct Outcome {
  int status;
  std::string out, err;
};

// The server module, which gives the tree's `server` command its body, lives above the command
// line: here a stand-in body takes its place.
Status WithServerStandIn(Command& root, RunSettings&) {
  Command* server = FindPath(root, "server");
  if (server == nullptr) return Fail("no server command");
  server->Run = [](const Context&, Command&, const Args&) -> Status { return Fail("the server stand-in ran"); };
  return {};
}

// Runs with a home folder of its own, empty: a saved login, a logout's lock, never the machine's.
Outcome RunProgram(Args args, Vars env = {}, TreeExtension extend = WithServerStandIn) {
  const test_support::ScratchDir home;
  env.emplace("HOME", home.Path().string());
  std::ostringstream out, err;
  int status = Execute(args, Environment(env), out, err, extend);
  return {status, out.str(), err.str()};
}

TEST(PrintCommandError, AStructuredErrorAsSuchIsJsonAndAWrappedOneItsText) {
  tracing::TraceContext trace{"00", std::string(32, 'a'), std::string(16, 'b'), "00"};
  Err structured = errors::Error{"missing_parameter", "file is <required>", trace, nullptr};
  std::ostringstream json;
  PrintCommandError(structured, json);
  EXPECT_EQ(json.str(),
            "{\n  \"error_code\": \"missing_parameter\",\n  \"message\": \"file is \\u003crequired\\u003e\",\n  "
            "\"trace\": {\n    \"Version\": \"00\",\n    \"TraceID\": \"" +
                std::string(32, 'a') + "\",\n    \"ParentID\": \"" + std::string(16, 'b') +
                "\",\n    \"Flags\": \"00\"\n  }\n}\n");
  std::ostringstream text;
  PrintCommandError(Err::Wrap("register", structured), text);
  EXPECT_EQ(text.str(), "register: " + structured.Text() + "\n");
}

TEST(Execute, NoCommandPrintsTheHelpWithoutReadingTheEnvironment) {
  Outcome o = RunProgram({}, {{"ZV_ENV", "nowhere"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Usage:\n  uxm [command]"), std::string::npos);
  EXPECT_EQ(o.err, "");
}

TEST(Execute, AnEnvironmentWithoutARecordEndsRunnableCommandsWithStatusOne) {
  Outcome o = RunProgram({"logout"}, {{"ZV_ENV", "nowhere"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error loading config: environment nowhere does not exists\n");
  EXPECT_EQ(o.out, "");
}

TEST(Execute, APrescriptionSwitchThatDoesNotParseEndsEveryRun) {
  Outcome o = RunProgram({"--help"}, {{"ENABLE_EPRESCRIPTION", "yes"}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Parsing ENABLE_EPRESCRIPTION .env variable: \"yes\" is not true or false\n");
  EXPECT_EQ(o.out, "");

  Outcome on = RunProgram({"--help"}, {{"ENABLE_EPRESCRIPTION", "TRUE"}});
  EXPECT_NE(on.out.find("\n  eprescription "), std::string::npos);
  Outcome off = RunProgram({"eprescription"});
  EXPECT_EQ(off.status, 1);
  EXPECT_NE(off.err.find("Error: unknown command \"eprescription\" for \"uxm\""), std::string::npos);
}

// A command left without a body stops the start-up, whatever was asked: no run reaches a command
// that cannot do its work.
TEST(Execute, ACommandWithoutABodyStopsTheStartUp) {
  for (const Args& args : std::vector<Args>{{"server"}, {"--version"}, {"logout"}}) {
    Outcome o = RunProgram(args, {}, nullptr);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "command tree: command \"uxm server\" has no body\n");
    EXPECT_EQ(o.out, "");
  }
}

// The tree's argument rules and pre-run steps, checked through the parser (the pre-run step of
// every command that has one fetches the configuration, which fails here for want of a
// service, so reaching it shows as a connection error).
TEST(CommandTree, ArgumentRulesAndPreRunSteps) {
  struct Case {
    Args args;
    const char* error;  // the first line of the parser's message
  };
  const Case cases[] = {
      {{"request", "list"}, "Error: accepts 1 arg(s), received 0"},
      {{"request", "download-evidence", "x"}, "Error: accepts at most 0 arg(s), received 1"},
      {{"request", "edit", "add-file", "a"}, "Error: accepts 2 arg(s), received 1"},
      {{"download"}, "Error: accepts 1 arg(s), received 0"},
      {{"certify", "a", "b"}, "Error: accepts at most 1 arg(s), received 2"},
      {{"identity", "create", "x"}, "Error: unknown command \"x\" for \"uxm identity create\""},
      {{"signing-process", "list", "x"}, "Error: unknown command \"x\" for \"uxm signing-process list\""},
      {{"qes", "a", "b"}, "Error: no command provided"},
  };
  for (const auto& c : cases) {
    Outcome o = RunProgram(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.error);
  }
  // logout (like login) accepts and ignores any arguments.
  Outcome logout = RunProgram({"logout", "a", "b", "c"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Logged out.\n");
  // Commands with the configuration fetch reach it (and fail on the unreachable service).
  for (const Args& args : std::vector<Args>{{"prepare", "a", "b", "c"}, {"request", "create"}, {"verify", "x", "y"}}) {
    Args with_api = args;
    with_api.insert(with_api.end(), {"--api", "http://127.0.0.1:1", "--timeout", "2s"});
    Outcome o = RunProgram(with_api);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("127.0.0.1"), std::string::npos) << args[0] << ": " << o.out;
  }
}

TEST(CommandTree, GroupsWithoutBodiesPrintTheirHelp) {
  for (const char* group : {"identity", "org", "signing-process"}) {
    Outcome o = RunProgram({group});
    EXPECT_EQ(o.status, 0) << group;
    EXPECT_NE(o.out.find("Available Commands:"), std::string::npos) << group;
  }
}

TEST(CommandTree, EveryPathHasItsShortHelpAndArgumentWords) {
  RunSettings settings;
  auto root = NewRootCommand(settings);
  ASSERT_TRUE(AddCommands(*root, settings, Environment(Vars{{"ENABLE_EPRESCRIPTION", "1"}})));
  struct Case {
    const char* path;
    const char* use;
    const char* short_help;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"request edit add-file", "add-file [request URL] [new file | URL]", "Add a file to a signature request"},
           {"eprescription cancel", "cancel [prescription id] [event id]", "Mark given event as cancelled"},
           {"download", "download [DA URL]", "Download and decrypt document from digital archive"},
           {"prepare", "prepare [input files | URLs...]", "Prepare a document for signing"},
           {"identity status", "status [uid]", "Identification status"},
           {"export", "export [claims]", "Export data"},
           {"hash", "hash", "Return the hash provided file"},
           {"qes check", "check", "Check mobile number status for QES signing"},
           {"signing-process get", "get [id]", "Get a signing process by ID"},
       }) {
    Command* cmd = FindPath(*root, c.path);
    ASSERT_TRUE(cmd) << c.path;
    EXPECT_EQ(cmd->Use, c.use);
    EXPECT_EQ(cmd->Short, c.short_help);
  }
  EXPECT_TRUE(FindPath(*root, "hash")->Hidden);
  EXPECT_EQ(root->Commands().size(), 27u);  // the 26 top-level commands of the tree and eprescription
}

}  // namespace
}  // namespace norvanta::cli
