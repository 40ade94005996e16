/*
 * Checks how a chain of verifiers picks its result. Scripted verifiers stand in for real ones:
 * each returns a fixed answer and counts its calls, while a log capture collects what the chain
 * reports. The chain asks them in the order given and stops at the first success. If none
 * succeeds, the kinds of error met on the way decide what the caller gets.
 */
#include "claims/verifier/chain_verifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claims/claim/unanswered.hpp"
#include "log_capture.hpp"

namespace norvanta::claims::verifier {
namespace {

// Ignores its arguments and returns a copy of the answer, so one instance can serve in several
// chains and be asked repeatedly.
class Scripted final : public Verifier {
 public:
  explicit Scripted(Result<VerificationResponse> answer) : answer_(std::move(answer)) {}
  Result<VerificationResponse> DecryptAndVerify(const Context&, std::string_view,
                                                std::span<const std::uint8_t>) const override {
    ++calls;
    return answer_;
  }
  // Mutable because DecryptAndVerify is const and still has to count.
  mutable int calls = 0;

 private:
  Result<VerificationResponse> answer_;
};

// The file hash is used as a label that tells which verifier answered.
VerificationResponse Named(const std::string& hash) {
  VerificationResponse r;
  r.FileHash = hash;
  return r;
}

TEST(ChainVerifier, FirstAnswerWithoutErrorWins) {
  auto invalid = std::make_shared<Scripted>(Fail(ErrInvalid));
  // An ErrInvalid inside a wrapper must count as ErrInvalid too, and so stay out of the log.
  auto wrapped = std::make_shared<Scripted>(Fail(Err::Wrap("claim path", ErrInvalid)));
  auto broken = std::make_shared<Scripted>(Fail("service unreachable"));
  auto good = std::make_shared<Scripted>(Named("second"));
  auto unused = std::make_shared<Scripted>(Named("third"));
  test::LogCapture logs;
  auto result = NewChainVerifier({invalid, wrapped, broken, good, unused})->DecryptAndVerify(Context(), "0x1", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->FileHash, "second");
  // The success before it ends the walk, so the last verifier is never asked.
  EXPECT_EQ(unused->calls, 0);
  // Only the error that is not ErrInvalid is logged.
  int logged = 0;
  for (const auto& r : logs.Records()) {
    if (r.message != "unable to get verification result") continue;
    ++logged;
    EXPECT_EQ(r.attrs.at(0).value.Text(), "service unreachable");
  }
  EXPECT_EQ(logged, 1);
}

// When no verifier answers, a failure to get the service's answer (marked unanswered) is the
// result, so that an outage never reads as "not registered"; every other failure only says that
// the verifier found no valid registration, and the result is ErrInvalid.
TEST(ChainVerifier, NoAnswerGivesTheFirstUnansweredFailureElseErrInvalid) {
  test::LogCapture logs;
  auto broken = std::make_shared<Scripted>(Fail(claim::Unanswered(Err::New("service unreachable"))));
  auto refused = std::make_shared<Scripted>(Fail(claim::Unanswered(Err::New("unauthorized"))));
  auto forged = std::make_shared<Scripted>(Fail("ecies: invalid message"));
  auto invalid = std::make_shared<Scripted>(Fail(ErrInvalid));
  // With two unanswered failures the earlier one wins: refused comes before broken, so
  // "unauthorized" is returned.
  struct Case {
    const char* name;
    std::shared_ptr<ChainVerifier> chain;
    std::string want;  // "" for ErrInvalid
  } cases[] = {
      {"unanswered then invalid", NewChainVerifier({broken, invalid}), "service unreachable"},
      {"invalid then unanswered", NewChainVerifier({invalid, broken}), "service unreachable"},
      {"two unanswered", NewChainVerifier({refused, broken}), "unauthorized"},
      {"a failure, then unanswered", NewChainVerifier({forged, broken}), "service unreachable"},
      {"a failure then invalid", NewChainVerifier({forged, invalid}), ""},
      {"all invalid", NewChainVerifier({invalid, invalid}), ""},
      {"no verifier", NewChainVerifier({}), ""},
  };
  for (const auto& c : cases) {
    auto result = c.chain->DecryptAndVerify(Context(), "0x1", {});
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.want.empty()) {
      // Compared by equality and not with errors::Is, so the result must be ErrInvalid itself.
      EXPECT_TRUE(result.error() == ErrInvalid) << c.name << ": " << result.error().Text();
    } else {
      EXPECT_FALSE(errors::Is(result.error(), ErrInvalid)) << c.name;
      EXPECT_EQ(result.error().Text(), c.want) << c.name;
    }
  }
  // The failures that are not returned are still logged.
  int logged = 0;
  for (const auto& r : logs.Records()) {
    if (r.message == "unable to get verification result" && r.attrs.at(0).value.Text() == "ecies: invalid message") {
      ++logged;
    }
  }
  // The forged failure is part of two chains and is logged once in each.
  EXPECT_EQ(logged, 2);
}

}  // namespace
}  // namespace norvanta::claims::verifier
