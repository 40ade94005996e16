/*
 * Checks how the API client reads claims and settings and how it stores the organisation's
 * reminder policy. Each test scripts the fake API base, calls the client, and compares both the
 * decoded result and the request that arrived. The reminder policy is JSON text held inside the
 * value string of a settings entry, so reading it takes two parses and writing it two rounds of
 * escaping.
 */
#include <gtest/gtest.h>

#include "client_test_support.hpp"
#include "platform/errors/error.hpp"

using namespace norvanta;
using namespace norvanta::client_test;

namespace {

class ClaimsSettingsTest : public ApiEndpointTest {
 protected:
  // The organisation's settings answer holding one reminder entry with this value.
  static Answer Settings(const std::string& value_json) {
    // The value is pasted in as raw JSON, so callers pass a complete literal, quotes included. The
    // unrelated entry in front makes the client search by id instead of taking the first entry.
    return Answer::Json(200, R"([{"id":"organization.other","value":"x","default":""},)"
                             R"({"id":"organization.signingprocess.reminder","value":)" +
                                 value_json + R"(,"default":""}])");
  }
};

TEST_F(ClaimsSettingsTest, ClaimsAreReadWithJsonContentType) {
  // Both claim answers carry text after the JSON value, and the client stops after the first
  // value. The key FILE_HASH shows that member names match regardless of case.
  fake.On(Base::Api, "GET", "/claim",
          Answer::Json(200, R"([{"user_uid":"u","claim_hash":"0x1","FILE_HASH":"fh","scope":"s"}] and more)"));
  fake.On(Base::Api, "GET", "/claim/*", Answer::Json(200, R"({"z":1,"a":{"b":[true,null]},"@context":"c"} x)"));

  auto metadata = client->ClaimMetadata(ctx);
  ASSERT_TRUE(metadata) << metadata.error().Text();  // text after the list is ignored
  ASSERT_EQ(metadata->size(), 1u);
  EXPECT_EQ((*metadata)[0].FileHash, "fh");

  auto claim = client->Claim(ctx, "0x1/2");
  ASSERT_TRUE(claim) << claim.error().Text();
  // Keys are dumped in sorted order, so the result differs from the order in the answer although
  // the content is the same.
  EXPECT_EQ(claim->dump(), R"({"@context":"c","a":{"b":[true,null]},"z":1})");

  auto requests = fake.Requests(Base::Api);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/claim");
  EXPECT_EQ(requests[1].target, "/claim/0x1%2F2");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "");
  }

  // A claim has to be a JSON object, so a well-formed list is still a failure.
  fake.On(Base::Api, "GET", "/claim/*", Answer::Json(200, "[1]"));
  EXPECT_FALSE(client->Claim(ctx, "c"));
}

TEST_F(ClaimsSettingsTest, GetSettingAcceptsExactlyOneValue) {
  fake.On(Base::Api, "GET", "/setting", Answer::Json(200, R"([{"id":"k","value":"v","default":"d"}])"));
  auto settings = client->GetSetting(ctx);
  ASSERT_TRUE(settings) << settings.error().Text();
  ASSERT_EQ(settings->size(), 1u);
  EXPECT_EQ((*settings)[0].Default, "d");
  EXPECT_EQ(Only().Header("Content-Type"), "application/json");

  // Unlike the claim calls, trailing text after the settings list makes this call fail.
  fake.On(Base::Api, "GET", "/setting", Answer::Json(200, R"([{"id":"k","value":"v","default":"d"}] x)"));
  EXPECT_FALSE(client->GetSetting(ctx));

  fake.On(Base::Api, "GET", "/setting", Answer::Status(401));
  auto denied = client->GetSetting(ctx);
  ASSERT_FALSE(denied);
  EXPECT_EQ(errors::GetApiError(denied.error())->Code, errors::api_codes::kUnauthorized);
}

// A missing entry, an empty list or a blank value all mean that no policy is set. A value that
// does not parse gives the same empty result but adds a warning, so a bad setting does not fail
// the call. A failed request does, as the last step shows.
TEST_F(ClaimsSettingsTest, OrgReminderIsReadFromItsSetting) {
  struct Case {
    const char* name;
    Answer answer;
    std::optional<api::OrgReminderSetting> want;
    bool warns = false;
  };
  const Case cases[] = {
      {"policy", Settings(R"("{\"enforced\":true,\"intervals\":3,\"max\":0,\"message\":\"m\"}")"),
       api::OrgReminderSetting{true, 3, 0, "m"}},
      {"only enforced", Settings(R"("{\"enforced\":false}")"), api::OrgReminderSetting{false, {}, {}, {}}},
      {"no entry", Answer::Json(200, R"([{"id":"organization.other","value":"x","default":""}])"), std::nullopt},
      {"empty list", Answer::Json(200, "[]"), std::nullopt},
      {"blank value", Settings(R"(" \t\n ")"), std::nullopt},
      {"value that is no JSON", Settings(R"("{enforced")"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    fake.On(Base::Api, "GET", "/setting/*", c.answer);
    LogCapture logs;
    auto policy = client->GetOrgReminder(ctx, "org/7");
    ASSERT_TRUE(policy) << c.name << ": " << policy.error().Text();
    // There are two layers: the outer result says whether the call worked, the inner optional
    // whether a policy exists.
    ASSERT_EQ(policy->has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      EXPECT_EQ((*policy)->Enforced, c.want->Enforced) << c.name;
      EXPECT_EQ((*policy)->Intervals, c.want->Intervals) << c.name;
      EXPECT_EQ((*policy)->Max, c.want->Max) << c.name;
      EXPECT_EQ((*policy)->Message, c.want->Message) << c.name;
    }
    const std::string text = logs.Text();
    const bool warned =
        text.find("level=WARN msg=\"Could not parse org reminder setting value\" org_id=org/7 error=") !=
        std::string::npos;
    // Compared in both directions, so the cases with a good or absent value also prove that no
    // warning was written.
    EXPECT_EQ(warned, c.warns) << c.name << "\n" << text;
    auto r = Only();
    EXPECT_EQ(r.target, "/setting/org%2F7");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }

  fake.On(Base::Api, "GET", "/setting/*", Answer::Json(500, R"({"message":"down"})"));
  EXPECT_FALSE(client->GetOrgReminder(ctx, "org-7"));
}

TEST_F(ClaimsSettingsTest, SetOrgReminderPostsOneEntityWithThePolicyAsText) {
  fake.On(Base::Api, "POST", "/setting/*", Answer::Status(200));
  struct Case {
    api::OrgReminderSetting policy;
    const char* body;
  };
  const Case cases[] = {
      {{true, {}, {}, {}},
       R"([{"id":"organization.signingprocess.reminder","value":"{\"enforced\":true}","default":""}])"},
      {{false, 2, 5, "Sign <now> & \"thanks\""},
       R"([{"id":"organization.signingprocess.reminder","value":"{\"enforced\":false,\"intervals\":2,\"max\":5,)"
       R"(\"message\":\"Sign \\u003cnow\\u003e \\u0026 \\\"thanks\\\"\"}","default":""}])"},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    ASSERT_TRUE(client->SetOrgReminder(ctx, "org 7", c.policy));
    auto r = Only();
    // A space in the organisation id becomes %20, since it stands in the path and not in a query.
    EXPECT_EQ(r.target, "/setting/org%207");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }

  fake.On(Base::Api, "POST", "/setting/*", Answer::Status(403));
  auto denied = client->SetOrgReminder(ctx, "org-7", {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(errors::GetStatusCodeFromError(denied.error()), 403);
}

}  // namespace
