// The choice of the PAdES road from the scope and the account's signing features.
#include "operations/prepare/pades_sign.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

using nlohmann::json;

TEST(IsPadesSign, OnlyTheExactSignScopeOnAPadesAccount) {
  const json pades = {{"esigning", {{"pades_sign", true}}}};
  struct Case {
    const char* name;
    const char* scope;
    json features;
    bool want;
  };
  // The flag counts only as a JSON boolean true: the text "true" does not enable PAdES, and null
  // features give false instead of failing.
  const Case cases[] = {
      {"sign on a PAdES account", "sign", pades, true},
      {"scope compared with its case", "Sign", pades, false},
      {"other scope", "certify", pades, false},
      {"flag as text", "sign", {{"esigning", {{"pades_sign", "true"}}}}, false},
      {"flag false", "sign", {{"esigning", {{"pades_sign", false}}}}, false},
      {"no features", "sign", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::User user;
    // Features are set as raw JSON, so a case can hold shapes such as null or a flag of the wrong
    // type.
    user.Features.value = c.features;
    EXPECT_EQ(isPadesSign(Context(), c.scope, user), c.want);
  }
}

// The scope "register" alone makes the answer false, yet the record must still show the account's
// flag as true. A check that stopped at the scope before reading the flag would break this.
TEST(IsPadesSign, RecordsTheAccountsFlagWhateverTheScope) {
  api::User user;
  user.Features.value = {{"esigning", {{"pades_sign", true}}}};
  test_support::LogCapture logs;
  EXPECT_FALSE(isPadesSign(Context(), "register", user));
  const std::string text = logs.Text();
  EXPECT_NE(text.find(R"(msg="Checking if PAdES sign" scope=register user_pades_enabled=true)"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace norvanta::operations
