#include "claims/verifier/chain_verifier.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace norvanta::claims::verifier {
namespace {

class Scripted final : public Verifier {
 public:
  explicit Scripted(Result<VerificationResponse> answer) : answer_(std::move(answer)) {}
  Result<VerificationResponse> DecryptAndVerify(const Context&, std::string_view,
                                                std::span<const std::uint8_t>) const override {
    ++calls;
    return answer_;
  }
  mutable int calls = 0;

 private:
  Result<VerificationResponse> answer_;
};

VerificationResponse Named(const std::string& hash) {
  VerificationResponse r;
  r.FileHash = hash;
  return r;
}

TEST(ChainVerifier, FirstAnswerWithoutErrorWins) {
  auto invalid = std::make_shared<Scripted>(Fail(ErrInvalid));
  auto wrapped = std::make_shared<Scripted>(Fail(Err::Wrap("claim path", ErrInvalid)));
  auto broken = std::make_shared<Scripted>(Fail("service unreachable"));
  auto good = std::make_shared<Scripted>(Named("second"));
  auto unused = std::make_shared<Scripted>(Named("third"));
  test::LogCapture logs;
  auto result = NewChainVerifier({invalid, wrapped, broken, good, unused})->DecryptAndVerify(Context(), "0x1", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->FileHash, "second");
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

TEST(ChainVerifier, EveryFailureEndsInErrInvalid) {
  test::LogCapture logs;
  auto broken = std::make_shared<Scripted>(Fail("service unreachable"));
  auto invalid = std::make_shared<Scripted>(Fail(ErrInvalid));
  for (auto chain : {NewChainVerifier({broken, invalid}), NewChainVerifier({})}) {
    auto result = chain->DecryptAndVerify(Context(), "0x1", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error() == ErrInvalid);
  }
}

}  // namespace
}  // namespace norvanta::claims::verifier
