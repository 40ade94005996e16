/*
 * Runs an enumerated flag and the prepare flags through the real parser and checks the values they
 * leave, the help text and the completions. The fixture puts both on one command and binds them to
 * its members, which a test reads after each run. The positioning check is called directly, with
 * its log records captured.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_test_support.hpp"
#include "cli/command/parser.hpp"
#include "cli/shared_flags.hpp"

namespace norvanta::cli {
namespace {

using testing::Logged;

class EnumFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Use = "prog";
    auto cmd = std::make_unique<Command>();
    cmd->Use = "request";
    cmd->Run = [](const Context&, Command&, const Args&) -> Status { return {}; };
    AddEnumFlag(*cmd, &tsp, "tsp", "Trust service provider", {"sign8", "fidentity"});
    AddPrepareFlags(*cmd, prepare);
    root.AddCommand(std::move(cmd));
  }
  // Hands back the status instead of asserting it, so tests can also expect a refusal. The help
  // member holds the standard output of the latest run only.
  Status Run(Args args) {
    std::ostringstream out, err;
    Status s = parser.Execute(Context(), args, out, err);
    help = out.str();
    return s;
  }

  Command root;
  Parser parser{root};
  // This value is in place before SetUp binds the flag, and it is the default that the help shows.
  std::string tsp = "sign8";
  PrepareFlags prepare;
  std::string help;
};

// Matching is case-sensitive, so "Sign8" is refused, while the empty text is accepted without
// being listed.
TEST_F(EnumFlag, AcceptsTheEmptyTextOrOneOfItsValuesExactly) {
  ASSERT_TRUE(Run({"request", "--tsp", "fidentity"}));
  EXPECT_EQ(tsp, "fidentity");
  ASSERT_TRUE(Run({"request", "--tsp="}));
  EXPECT_EQ(tsp, "");
  Status refused = Run({"request", "--tsp", "Sign8"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "invalid argument \"Sign8\" for \"--tsp\" flag: value not allowed: \"Sign8\" is not one of sign8, "
            "fidentity");
  EXPECT_TRUE(errors::Is(refused.error(), ErrValueNotAllowed));
}

TEST_F(EnumFlag, ShowsItsValuesInTheHelpAndOffersThemAsCompletions) {
  ASSERT_TRUE(Run({"request", "--help"}));
  EXPECT_NE(help.find("--tsp sign8|fidentity"), std::string::npos) << help;
  EXPECT_NE(help.find("(default sign8)"), std::string::npos) << help;
  EXPECT_EQ(CompletionAnswer(root, {"request", "--tsp"}, ""), "sign8\nfidentity\n:4\n");
  EXPECT_EQ(CompletionAnswer(root, {"request", "--tsp"}, "fi"), "fidentity\n:4\n");
  // When the word being completed already contains the flag, the candidates must repeat "--tsp="
  // because they replace the whole word.
  EXPECT_EQ(CompletionAnswer(root, {"request"}, "--tsp=s"), "--tsp=sign8\n:4\n");
}

// Hidden switches are missing from the help but are still parsed, as the last run shows.
TEST_F(EnumFlag, ThePrepareSetHasItsDefaultsAndHidesThePdfASwitches) {
  ASSERT_TRUE(Run({"request", "--additional-page=false", "-l", "de", "--qr-page", "2"}));
  EXPECT_FALSE(prepare.AdditionalPage);
  EXPECT_EQ(prepare.Language, "de");
  EXPECT_EQ(prepare.QRPage, 2u);
  // A negative page must be refused rather than wrap around to a huge unsigned number.
  ASSERT_FALSE(Run({"request", "--qr-page", "-1"}));
  ASSERT_TRUE(Run({"request", "--help"}));
  EXPECT_TRUE(prepare.AdditionalPage);  // every run starts from the defaults
  EXPECT_EQ(help.find("--pdf-a"), std::string::npos);
  EXPECT_EQ(help.find("--no-gs"), std::string::npos);
  EXPECT_NE(help.find("--additional-page"), std::string::npos);
  ASSERT_TRUE(Run({"request", "--pdf-a", "--no-gs"}));
  EXPECT_TRUE(prepare.PdfA && prepare.NoGS);
}

TEST(Positioning, AnUnknownValueIsLoggedAndEmptied) {
  testing::CapturedLogs logs;
  EXPECT_EQ(operations::CheckedPositioning(Context(), "relative", operations::kPositioningFallback), "relative");
  // This has to come before the second call, whose warning goes into the same capture.
  EXPECT_FALSE(Logged(logs, "WARN"));
  EXPECT_EQ(operations::CheckedPositioning(Context(), "absolute", operations::kPositioningFallback), "");
  EXPECT_TRUE(Logged(logs,
                     "msg=\"unexpected positioning value, falling back to \\\"\\\".\" allowed_values=\"[ relative "
                     "placeholder]\""))
      << logs.Text();
}

}  // namespace
}  // namespace norvanta::cli
