/*
 * Runs a small command tree through the parser and checks which steps ran, in what order, and what
 * was printed to which stream. The fixture's steps add their names to one shared list and its
 * flags write into its fields, so a test calls Run and then reads both. Setting fail_at or exit_at
 * beforehand makes the step of that name fail or ask to exit. Further tests call the argument
 * rules, the duration, size, number and boolean readers, and the completion answers directly,
 * without a run.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command/flag.hpp"
#include "cli/command/parser.hpp"
#include "platform/strings/number_text.hpp"

namespace norvanta::cli {
namespace {

// A small tree that records the steps of each run.
class ParserTest : public ::testing::Test {
 protected:
  // Builds the tree prog with the children group, secret and alpha, and list below group. The
  // persistent flags on the root are also accepted after a subcommand's name, while --switch and
  // --many belong to list. Flags are given the addresses of fixture fields and write their values
  // there.
  void SetUp() override {
    root.Use = "prog";
    root.Version = "1.2.3";
    root.PersistentFlags().Count(&verbosity, "verbose", 'v', "more logs");
    // A zero in place of the letter means that the flag has no short form.
    root.PersistentFlags().Duration(&timeout, "timeout", 0, std::chrono::seconds(60), "timeout");
    root.PersistentFlags().String(&token, "token", 't', "", "token");

    auto list = std::make_unique<Command>();
    list->Use = "list [input file | URL]";
    list->Short = "List things";
    list->Args = ExactArgs(1);
    list->PreRun = Record("prerun");
    list->Run = Record("run");
    list->Flags().Bool(&flag, "switch", 's', false, "a switch");
    // The default is there to be replaced: the values test gives a and b and expects exactly those
    // two, without "default" in front.
    list->Flags().StringArray(&many, "many", 0, {"default"}, "repeatable");
    auto group = std::make_unique<Command>();
    group->Use = "group";
    group->Short = "A group";
    // Ownership passes to the parent here and the local pointer becomes empty, so a command has to
    // be set up completely before it is added.
    group->AddCommand(std::move(list));
    auto secret = std::make_unique<Command>();
    secret->Use = "secret";
    secret->Short = "Hidden";
    secret->Hidden = true;
    secret->Run = Record("secret");
    root.AddCommand(std::move(group));
    root.AddCommand(std::move(secret));
    auto alpha = std::make_unique<Command>();
    alpha->Use = "alpha";
    alpha->Short = "First by name";
    alpha->Args = NoArgs();
    alpha->Run = Record("alpha");
    root.AddCommand(std::move(alpha));

    parser.OnInitialize([this](const Context&) -> Status {
      steps.push_back("init");
      return {};
    });
    parser.OnFinalize([this] { steps.push_back("final"); });
  }

  // Makes a step that notes its name and arguments, such as "run doc.pdf". It notes them before it
  // fails, so a failing step still appears in the list. fail_at and exit_at are looked up when the
  // step runs, which lets a test set them after SetUp has built the tree.
  Step Record(std::string name) {
    return [this, name](const Context&, Command&, const Args& args) -> Status {
      std::string step = name;
      for (const auto& a : args) step += " " + a;
      steps.push_back(step);
      if (name == fail_at) return Fail(name + " failed");
      // The exit request travels as an error too, but the parser treats it differently: it prints
      // nothing and skips the finalisers.
      if (name == exit_at) return Fail(ExitRequest{3});
      return {};
    };
  }

  // Clears the printed text and the step list, but not the flag fields, fail_at or exit_at. A test
  // that runs twice has to reset those itself.
  Status Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    steps.clear();
    return parser.Execute(Context(), args, out, err);
  }

  std::string Steps() const {
    std::string s;
    for (const auto& step : steps) s += (s.empty() ? "" : ",") + step;
    return s;
  }

  // Has to be declared before the parser, which is constructed from it. SetUp fills the tree after
  // that, so the parser must work on this object and not on an earlier copy.
  Command root;
  Parser parser{root};
  std::ostringstream out, err;
  std::vector<std::string> steps;
  std::string fail_at, exit_at;
  int verbosity = 0;
  std::chrono::nanoseconds timeout{};
  std::string token;
  bool flag = false;
  std::vector<std::string> many;
};

TEST_F(ParserTest, RunsInitialisersArgumentCheckPreRunBodyAndFinalisersInOrder) {
  // Mixes the positions on purpose: a repeated short flag before the command, a root flag between
  // group and list, and a flag of list after its argument.
  ASSERT_TRUE(Run({"-vv", "group", "--token", "abc", "list", "doc.pdf", "-s"}));
  EXPECT_EQ(Steps(), "init,prerun doc.pdf,run doc.pdf,final");
  EXPECT_EQ(verbosity, 2);
  EXPECT_EQ(token, "abc");
  EXPECT_TRUE(flag);
}

TEST_F(ParserTest, FinalisersRunAfterAFailedStepButNotAfterAnExitRequest) {
  fail_at = "prerun";
  Status s = Run({"group", "list", "x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(Steps(), "init,prerun x,final");
  // "Error: prerun failed" and its line break take 21 characters. The 22nd is the U that begins
  // the usage text, which shows that usage follows a failed step.
  EXPECT_EQ(err.str().substr(0, 22), "Error: prerun failed\nU");

  fail_at = "";
  exit_at = "run";
  s = Run({"group", "list", "x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(Steps(), "init,prerun x,run x");
  EXPECT_EQ(err.str(), "");
}

TEST_F(ParserTest, TheArgumentCheckRunsAfterTheInitialisersAndPrintsTheUsage) {
  Status s = Run({"group", "list"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "accepts 1 arg(s), received 0");
  // The initialiser ran although the argument count was wrong, the pre-run step and the body did
  // not, and the finaliser still followed.
  EXPECT_EQ(Steps(), "init,final");
  EXPECT_TRUE(
      err.str().starts_with("Error: accepts 1 arg(s), received 0\nUsage:\n  prog group list [input file | URL] "
                            "[flags]\n"))
      << err.str();
  EXPECT_EQ(out.str(), "");
}

TEST_F(ParserTest, CountChecksWordTheirFailures) {
  Command c;
  c.Use = "c";
  struct Case {
    ArgRule rule;
    Args args;
    const char* message;
  };
  // The rules are called directly with a bare command, whose name is needed just for the "unknown
  // command" wording. A null message marks arguments that must be accepted, including the limits
  // of zero.
  for (const auto& k : std::initializer_list<Case>{
           {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
           {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
           {ExactArgs(2), {"a"}, "accepts 2 arg(s), received 1"},
           {ExactValidArgs(1), {}, "accepts 1 arg(s), received 0"},
           {NoArgs(), {"extra"}, "unknown command \"extra\" for \"c\""},
           {MaximumNArgs(0), {}, nullptr},
           {MinimumNArgs(0), {"a", "b", "c"}, nullptr},
       }) {
    Status s = k.rule(c, k.args);
    if (k.message == nullptr) {
      EXPECT_TRUE(s);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), k.message);
    }
  }
}

TEST_F(ParserTest, HelpVersionAndGroupsPrintWithoutRunningAnyStep) {
  // The last two cases, group and no arguments at all, name commands without a body, so they print
  // help and succeed.
  for (const auto& args : std::vector<Args>{{"--help"}, {"group", "list", "-h"}, {"--version"}, {"group"}, {}}) {
    ASSERT_TRUE(Run(args));
    EXPECT_EQ(Steps(), "") << args.size();
  }
  ASSERT_TRUE(Run({"--version"}));
  EXPECT_EQ(out.str(), "prog version 1.2.3\n");
  ASSERT_TRUE(Run({"group"}));
  EXPECT_TRUE(out.str().starts_with("A group\n\nUsage:\n  prog group [command]\n\nAvailable Commands:\n  list"))
      << out.str();
}

TEST_F(ParserTest, HelpListsChildrenByNameAndLeavesHiddenOnesOut) {
  ASSERT_TRUE(Run({"--help"}));
  std::string help = out.str();
  // Searching for a line break, two spaces and the name finds the entry in the command list, not
  // the same word in other text. SetUp does not add completion or help, so the parser has to
  // supply them.
  size_t alpha = help.find("\n  alpha "), completion = help.find("\n  completion "), group = help.find("\n  group "),
         help_cmd = help.find("\n  help ");
  ASSERT_NE(alpha, std::string::npos) << help;
  EXPECT_LT(alpha, completion);
  EXPECT_LT(completion, group);
  EXPECT_LT(group, help_cmd);
  EXPECT_EQ(help.find("secret"), std::string::npos);
  EXPECT_EQ(help.find("__complete"), std::string::npos);
  // Hidden affects the listing alone: the command still runs when named.
  ASSERT_TRUE(Run({"secret"}));
  EXPECT_EQ(Steps(), "init,secret,final");
}

TEST_F(ParserTest, UnknownCommandsAndFlagsAreRefused) {
  struct Case {
    Args args;
    const char* message;
  };
  // "lisst" resembles list, but list sits below group, so prog has nothing to suggest. "alpah" is
  // close to its own child alpha and gets the hint.
  for (const auto& c : std::initializer_list<Case>{
           {{"lisst"}, "unknown command \"lisst\" for \"prog\""},
           {{"alpah"}, "unknown command \"alpah\" for \"prog\"\n\nDid you mean this?\n\talpha\n"},
           {{"alpha", "--nope"}, "unknown flag: --nope"},
           {{"alpha", "-q"}, "unknown shorthand flag: 'q' in -q"},
           {{"alpha", "--token"}, "flag needs an argument: --token"},
           {{"alpha", "--timeout", "soon"},
            "invalid argument \"soon\" for \"--timeout\" flag: time: invalid duration "
            "\"soon\""},
           {{"group", "list", "x", "--switch=yes"},
            "invalid argument \"yes\" for \"-s, --switch\" flag: \"yes\" is not true or false"},
           {{"alpha", "extra"}, "unknown command \"extra\" for \"prog alpha\""},
       }) {
    Status s = Run(c.args);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().Text(), c.message);
    EXPECT_TRUE(err.str().starts_with(std::string("Error: ") + c.message)) << err.str();
  }
}

TEST_F(ParserTest, FlagValuesInTheirWrittenForms) {
  // The timeout adds up to 3600 + 120 + 3.5 = 3723.5 seconds. In -t=tok the equals sign separates
  // the value and is not part of it.
  ASSERT_TRUE(Run({"group", "list", "x", "--switch=False", "--timeout=1h2m3.5s", "--many", "a", "--many=b", "-t=tok"}));
  EXPECT_FALSE(flag);
  EXPECT_EQ(timeout, std::chrono::hours(1) + std::chrono::minutes(2) + std::chrono::milliseconds(3500));
  EXPECT_EQ(many, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(token, "tok");
  // After the bare double dash, words are arguments even when they begin with a dash.
  ASSERT_TRUE(Run({"group", "list", "--", "-not-a-flag"}));
  EXPECT_EQ(Steps(), "init,prerun -not-a-flag,run -not-a-flag,final");
}

TEST(Durations, ReadTheGoForms) {
  using namespace std::chrono;
  struct Case {
    const char* text;
    nanoseconds value;
  };
  for (const auto& c : std::initializer_list<Case>{{"0", 0ns},
                                                   {"90s", 90s},
                                                   {"1h2m3s", 1h + 2min + 3s},
                                                   {"1.5h", 90min},
                                                   {"300ms", 300ms},
                                                   {"-2m", -2min},
                                                   {"10us", 10us},
                                                   {"10\xC2\xB5s", 10us},
                                                   {"7ns", 7ns},
                                                   {"1.000000001s", 1000000001ns},
                                                   {"16.854775807s", 16854775807ns},
                                                   {"2562047h47m16.854775807s", nanoseconds::max()},
                                                   {"-2562047h47m16.854775808s", nanoseconds::min()},
                                                   {"0.000000000999999999999s", 0ns}}) {
    // The longest values fill a signed 64-bit count of nanoseconds: 2562047h47m16.854775807s is
    // 9223372036854775807, and the negative side reaches one further. Digits finer than a
    // nanosecond are cut off, not rounded, so 0.999999999999 ns becomes 0. The bytes C2 B5 are the
    // micro sign in UTF-8.
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.value) << c.text;
  }
  // Zero may stand without a unit, but "1" may not. In the last case both parts fit by themselves
  // and their sum overflows, so the total needs checking as well as the parts.
  for (const char* bad : {"", "1", "h", "1d", ".s", "--1s", "1h 2m", "2562047h47m16.854775808s",
                          "9223372036854775808ns", "-9223372036854775809ns", "2562047h2562047h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

TEST(Numbers, ByteSizesTakeBinarySuffixes) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  for (const Case& c : std::initializer_list<Case>{{"0", 0},
                                                   {"1073741824", std::uint64_t{1} << 30},
                                                   {"1K", 1024},
                                                   {"2k", 2048},
                                                   {"512M", std::uint64_t{512} << 20},
                                                   {"512MiB", std::uint64_t{512} << 20},
                                                   {"1G", std::uint64_t{1} << 30},
                                                   {"3gb", std::uint64_t{3} << 30},
                                                   {"16777215T", std::uint64_t{16777215} << 40}}) {
    // 16777215T is (2^24 - 1) * 2^40, the largest whole number of T that fits in 64 bits.
    auto size = ParseByteSize(c.text);
    ASSERT_TRUE(size) << c.text;
    EXPECT_EQ(*size, c.value) << c.text;
  }
  // 16777216T is exactly 2^64 and so one too many, as is the last number written in plain bytes.
  // "1Gi" is refused although "512MiB" is accepted: the i needs the B after it.
  for (const char* bad :
       {"", "G", "1.5G", "-1", "+1", "1 G", "1X", "1GG", "1Gi", "16777216T", "18446744073709551616"}) {
    EXPECT_FALSE(ParseByteSize(bad)) << bad;
  }
  EXPECT_EQ(ParseByteSize("1X").error().Text(),
            "invalid size \"1X\": a whole number of bytes, or one followed by K, M, G or T");
}

TEST(Numbers, TakeOneSignAtMost) {
  // A sign with no digits is refused just like a double one, by the three readers alike.
  for (const char* text : {"+-5", "-+5", "++5", "--5", "+", "-"}) {
    EXPECT_FALSE(strings::ParseInt(text)) << text;
    EXPECT_FALSE(strings::ParseFloat(text)) << text;
    EXPECT_FALSE(strings::ParseUint(text)) << text;
  }
  EXPECT_EQ(strings::ParseInt("+-5").error().Text(), "\"+-5\" is not a whole number");
  // The limits in the message come from the requested type, here a 32-bit int. The unsigned reader
  // names its own range for "-1" instead of wrapping it to a large number, yet it accepts a plus
  // sign.
  EXPECT_EQ(strings::ParseWhole<int>("99999999999").error().Text(),
            "\"99999999999\" is not a whole number from -2147483648 to 2147483647");
  EXPECT_EQ(strings::ParseUint("-1").error().Text(), "\"-1\" is not a whole number from 0 to 18446744073709551615");
  EXPECT_EQ(*strings::ParseInt("+5"), 5);
  EXPECT_EQ(*strings::ParseInt("-5"), -5);
  EXPECT_EQ(*strings::ParseFloat("+2.5"), 2.5);
  EXPECT_EQ(*strings::ParseFloat("-2.5"), -2.5);
  EXPECT_EQ(*strings::ParseUint("+5"), 5u);
}

TEST(Booleans, ReadTheGoForms) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*strings::ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*strings::ParseBool(f)) << f;
  // Mixed case such as "tRUE" and surrounding spaces are refused: just the six spellings listed
  // for each value count.
  for (const char* bad : {"yes", "tRUE", "", " true"}) EXPECT_FALSE(strings::ParseBool(bad)) << bad;
}

TEST_F(ParserTest, CompletionOffersCommandsAndFlags) {
  // An answer holds the matches, one a line, and ends with a colon and a number. That is 4 where a
  // command or flag name is being completed, even when nothing matches, and 0 where list expects
  // its input file.
  EXPECT_EQ(CompletionAnswer(root, {}, "gr"), "group\n:4\n");
  EXPECT_EQ(CompletionAnswer(root, {}, "se"), ":4\n");  // hidden
  EXPECT_EQ(CompletionAnswer(root, {"group"}, ""), "list\n:4\n");
  EXPECT_EQ(CompletionAnswer(root, {"group", "list"}, "--sw"), "--switch\n:4\n");
  EXPECT_EQ(CompletionAnswer(root, {"group", "list"}, "doc"), ":0\n");
}

}  // namespace
}  // namespace norvanta::cli
