// The records the shared flag sets give the operations: signature positions and preparation
// options, read from a real command line through the parser.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_test_support.hpp"
#include "cli/command/parser.hpp"
#include "cli/shared_flags.hpp"

namespace norvanta::cli {
namespace {

using testing::Logged;

// A command with both sets, as `prepare` and `request create` register them.
class SharedFlagValues : public ::testing::Test {
 protected:
  // The flags are bound to the fixture's own records, so after a parse the tests read position and
  // prepare directly or hand them to the Get functions. Both sets sit on one command because
  // GetPrepareParams needs both records.
  void SetUp() override {
    root.Use = "prog";
    auto cmd = std::make_unique<Command>();
    cmd->Use = "prepare";
    // The command does nothing and succeeds; only the values the parser leaves behind matter.
    cmd->Run = [](const Context&, Command&, const Args&) -> Status { return {}; };
    AddSignaturePositionFlags(*cmd, position);
    AddPrepareFlags(*cmd, prepare);
    root.AddCommand(std::move(cmd));
  }
  // Supplies the command name, so callers pass flags only. The assertion inside returns from this
  // helper alone, and the calling test carries on after a failed parse. It may be called
  // repeatedly in a test, as flags given to an earlier call do not carry over.
  void Parse(Args args) {
    // The arguments were taken by value, so the insertion leaves the caller's list, such as a row
    // of a const table, unchanged.
    args.insert(args.begin(), "prepare");
    std::ostringstream out, err;
    ASSERT_TRUE(parser.Execute(Context(), args, out, err)) << err.str();
  }

  Command root;
  // The parser is built from root, so root has to be declared before it.
  Parser parser{root};
  SignaturePositionFlags position;
  PrepareFlags prepare;
};

// A positioning value outside the accepted ones does not fail the run: "absolute" is logged and
// becomes the empty text, while the other fields keep what was given.
TEST_F(SharedFlagValues, TheSinglePositionTakesEveryFlagAndFallsBackFromAnUnknownPositioning) {
  testing::CapturedLogs logs;
  // The page is joined with "=" so that the minus sign cannot be read as the start of another
  // flag.
  Parse({"--page=-1", "-x", "10.5", "-y", "20", "--height", "30", "--rotate", "90", "--placeholder-id", "sig1",
         "--positioning", "absolute"});
  operations::SignaturePosition p = GetSignaturePosition(Context(), position);
  EXPECT_EQ(p.PageNo, -1);
  // Exact comparison holds because 10.5 has an exact binary form.
  EXPECT_EQ(p.Llx, 10.5);
  EXPECT_EQ(p.Lly, 20);
  EXPECT_EQ(p.Height, 30);
  EXPECT_EQ(p.Rotate, 90);
  EXPECT_EQ(p.Placeholder, "sig1");
  EXPECT_EQ(p.Positioning, "");
  EXPECT_TRUE(p.LegalWeight.empty() && p.Jurisdiction.empty());
  EXPECT_TRUE(Logged(logs, "msg=\"unexpected positioning value, falling back to \\\"\\\".\"")) << logs.Text();

  // A second parse shows that an accepted value passes through unchanged, with nothing left of the
  // earlier fallback.
  Parse({"--positioning", "relative"});
  EXPECT_EQ(GetSignaturePosition(Context(), position).Positioning, "relative");
}

// Each use of the flag carries one JSON object and adds one entry, in command-line order. An
// unknown positioning is emptied and logged, but malformed JSON refuses the whole list.
TEST_F(SharedFlagValues, ThePositionListKeepsOrderAndNamesTheFirstMalformedValue) {
  testing::CapturedLogs logs;
  Parse({"--signature-positions", R"({"pageNo":1,"llx":0.1,"positioning":"relative","legalWeight":"SES"})",
         "--signature-positions", R"({"pageNo":2,"positioning":"sideways"})"});
  auto list = GetSignaturePositions(Context(), position);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].PageNo, 1);
  EXPECT_EQ((*list)[0].Positioning, "relative");
  EXPECT_EQ((*list)[0].LegalWeight, "SES");
  // Entry 1 here is the one the log calls position_index=2, since messages count positions from
  // one.
  EXPECT_EQ((*list)[1].Positioning, "");
  EXPECT_TRUE(Logged(logs,
                     "msg=\"unexpected positioning value in signature position, falling back to \\\"\\\"\" "
                     "position_index=2"))
      << logs.Text();

  // The first object is valid and the second is cut off, so the error must name position 2. Only
  // its beginning is compared, as the JSON library's own wording may follow.
  Parse({"--signature-positions", R"({"pageNo":1})", "--signature-positions", R"({"pageNo":)"});
  auto bad = GetSignaturePositions(Context(), position);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("invalid JSON in signature position 2: ")) << bad.error().Text();

  // No positions at all is a success with an empty list, which callers must tell apart from a
  // failed result. It also shows that the two values of the previous parse are gone.
  Parse({});
  auto none = GetSignaturePositions(Context(), position);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Placeholder mode is switched on by the flag itself, by a placeholder id or by an anchor, and
// each of these also turns the signature page off without --additional-page being given. UseGS is
// the inverse of --no-gs and is not affected by --pdf-a.
TEST_F(SharedFlagValues, PrepareParamsFollowTheFlags) {
  struct Case {
    const char* name;
    Args args;
    bool pdf_a, use_gs, signature_page, placeholder;
  };
  const Case cases[] = {
      {"defaults", {}, false, true, true, false},
      {"no-gs alone", {"--no-gs"}, false, false, true, false},
      {"pdf-a", {"--pdf-a"}, true, true, true, false},
      {"no additional page", {"--additional-page=false"}, false, true, false, false},
      {"placeholder id alone turns the page off", {"--placeholder-id", "sig1"}, false, true, false, true},
      {"placeholder mode", {"--placeholder"}, false, true, false, true},
      {"an anchor", {"--signature-anchors", R"({"id":"s1","anchor":"Signature:"})"}, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so each relies on the parser restoring the defaults: the pdf-a
    // row expects UseGS to be true again right after the --no-gs row.
    Parse(c.args);
    auto params = GetPrepareParams(Context(), "sign", prepare, position);
    ASSERT_TRUE(params) << params.error().Text();
    EXPECT_EQ(params->Scope, "sign");
    EXPECT_EQ(params->PdfA, c.pdf_a);
    EXPECT_EQ(params->UseGS, c.use_gs);
    EXPECT_EQ(params->SignaturePage, c.signature_page);
    EXPECT_EQ(params->Placeholder, c.placeholder);
    EXPECT_TRUE(params->VellumarkOptions.Positioning.empty());
  }
}

TEST_F(SharedFlagValues, AGeneratedKeyIsKeptForTheRestOfTheRunAndLoggedOnlyAsADigest) {
  testing::CapturedLogs logs;
  Parse({"--password-algorithm", "xor-b58", "--vellumark", "--qr-page", "2", "--qr-llx", "1.5", "-l", "de"});
  auto first = GetPrepareParams(Context(), "register", prepare, position);
  ASSERT_TRUE(first) << first.error().Text();
  // 64 hexadecimal characters make a key of 32 bytes.
  ASSERT_EQ(first->EncryptionHexKey.size(), 64u);
  EXPECT_EQ(first->PasswordEncryptionAlgorithm, "");
  EXPECT_TRUE(first->DigitalArchive);
  EXPECT_EQ(first->VellumarkOptions.Page, 2u);
  EXPECT_EQ(first->VellumarkOptions.LLx, 1.5);
  EXPECT_EQ(first->Lang.String(), "de");
  // Asking again within the run must return the key already generated, or documents prepared in
  // one run would end up under different keys.
  auto second = GetPrepareParams(Context(), "register", prepare, position);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->EncryptionHexKey, first->EncryptionHexKey);
  // The search is for the full key text, so a digest in the records is still allowed.
  EXPECT_EQ(logs.Text().find(first->EncryptionHexKey), std::string::npos) << "the key itself was logged";
  EXPECT_TRUE(Logged(logs, "No --encryption-key given, generated a new document encryption key")) << logs.Text();
  EXPECT_TRUE(Logged(logs, "Using the encryption key given on the command line")) << logs.Text();
}

// The language has to be a single tag like "de"; a weighted list as in an Accept-Language header
// is refused. The anchor is well-formed JSON but lacks its id, which is enough to refuse it.
TEST_F(SharedFlagValues, BadLanguagesAndAnchorsGiveNoParams) {
  Parse({"--language", "en-US, de;q=0.8"});
  EXPECT_FALSE(GetPrepareParams(Context(), "sign", prepare, position));
  Parse({"--signature-anchors", R"({"anchor":"no id"})"});
  auto bad = GetPrepareParams(Context(), "sign", prepare, position);
  ASSERT_FALSE(bad);
}

}  // namespace
}  // namespace norvanta::cli
