/*
 * Drives the client's prescription calls against a fake with two bases, Api and Partner, and
 * checks both the request that went out and the value or error that came back. A test registers
 * canned answers with fake.On, makes the call, then reads the recorded request through Only,
 * Requests or the journal. Requests pile up in the journal, so loops that send requests clear it
 * before each case. The last test sends nothing and asks details built in memory.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client_test_support.hpp"
#include "platform/errors/error.hpp"

using namespace norvanta;
using namespace norvanta::client_test;

namespace {

class PrescriptionsTest : public ApiEndpointTest {};

// For cancel and revoke the last argument picks the base: false goes to Partner, true to Api.
// Dispense, lock and unlock are expected on Partner, and the last argument of dispense becomes the
// force query value instead.
TEST_F(PrescriptionsTest, ChangesGoToTheirBaseWithTheVersionInIfMatch) {
  // Both bases answer 204, so a call sent to the wrong one succeeds here and is caught by the
  // check on c.base.
  fake.On(Base::Api, "POST", "*", Answer::Status(204));
  fake.On(Base::Partner, "POST", "*", Answer::Status(204));
  // The last field of m1 is 0 and the expected body leaves substitute_id_type out for it, while
  // its empty substitute is still written; m2 has 3 and writes both.
  api::Dispenses dispenses = {{"m1", 2, "", 0}, {"m2", 1, "s<1>", 3}};

  struct Case {
    const char* name;
    std::function<Status()> call;
    Base base;
    const char* target;
    const char* body;  // nullptr: no body and no Content-Type
  };
  // The version v7 is the second argument of cancel, the fourth of revoke and dispense and the
  // third of lock and unlock, all passed as strings, so a swap would compile. IDs with / or ? must
  // be percent-encoded, or they would add a path segment or start the query.
  const Case cases[] = {
      {"cancel on the partner base", [&] { return client->CancelERx(ctx, "v7", "rx/1", "ev?2", false); }, Base::Partner,
       "/eprescription/cancel/rx%2F1/event/ev%3F2", nullptr},
      {"cancel on the main base", [&] { return client->CancelERx(ctx, "v7", "rx1", "ev2", true); }, Base::Api,
       "/eprescription/cancel/rx1/event/ev2", nullptr},
      {"revoke on the partner base", [&] { return client->RevokeERx(ctx, "", "rx1", "v7", false); }, Base::Partner,
       "/eprescription/revoke/rx1", nullptr},
      {"revoke on the main base", [&] { return client->RevokeERx(ctx, "", "rx1", "v7", true); }, Base::Api,
       "/eprescription/revoke/rx1", nullptr},
      {"dispense without list", [&] { return client->DispenseERx(ctx, "", "rx1", "v7", std::nullopt, false); },
       Base::Partner, "/eprescription/dispense/rx1?force=false", nullptr},
      {"dispense with list", [&] { return client->DispenseERx(ctx, "", "rx1", "v7", dispenses, true); }, Base::Partner,
       "/eprescription/dispense/rx1?force=true",
       R"([{"id":"m1","amount":2,"substitute":""},{"id":"m2","amount":1,"substitute":"s\u003c1\u003e","substitute_id_type":3}])"},
      {"lock", [&] { return client->LockERx(ctx, "rx1", "v7", "lost & found"); }, Base::Partner,
       "/eprescription/lock/rx1", R"({"reason":"lost \u0026 found"})"},
      {"unlock", [&] { return client->UnlockERx(ctx, "rx1", "v7", "ok"); }, Base::Partner, "/eprescription/unlock/rx1",
       R"({"reason":"ok"})"},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    auto s = c.call();
    ASSERT_TRUE(s) << c.name << ": " << s.error().Text();
    ASSERT_EQ(fake.Journal().size(), 1u) << c.name;
    auto r = Only(c.base);
    EXPECT_EQ(r.method, "POST") << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.Header("If-Match"), "v7") << c.name;
    EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token") << c.name;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.name;
      EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.name;
    } else {
      EXPECT_EQ(r.body, "") << c.name;
      EXPECT_FALSE(r.HasHeader("Content-Type")) << c.name;
    }
  }

  // This answer takes over from the 204 registered for the same pattern. It is sent whatever
  // version the call carries, and the 409 must surface as kConflict.
  fake.On(Base::Partner, "POST", "*", Answer::Json(409, R"({"message":"version mismatch"})"));
  auto conflict = client->CancelERx(ctx, "v6", "rx1", "ev1", false);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(errors::GetApiError(conflict.error())->Code, errors::api_codes::kConflict);
}

TEST_F(PrescriptionsTest, SignAndKeysUseTheMainBase) {
  fake.On(Base::Api, "POST", "/eprescription/sign/*",
          Answer::Json(200, R"({"signature":"0xsig","signer":"0xabc","timestamp":1700000000123})"));
  fake.On(Base::Api, "GET", "/eprescription/keys", Answer::Json(200, R"([{"key":"k1"},{"KEY":"k2"}] trailing)"));

  auto signature = client->UsingAuthMethod(1)->SignERx(ctx, "integrator-key", "abcd", "rx 1");
  ASSERT_TRUE(signature) << signature.error().Text();
  EXPECT_EQ(signature->Signature, "0xsig");
  EXPECT_EQ(signature->Timestamp, 1700000000123);
  auto r = Only();
  EXPECT_EQ(r.target, "/eprescription/sign/rx%201");
  // The sign body ends in a newline, unlike the lock and dispense bodies, and the comparison is
  // exact.
  EXPECT_EQ(r.body, "{\"hash\":\"abcd\"}\n");

  auto keys = client->FetchERxKeys(ctx, "");
  ASSERT_TRUE(keys) << keys.error().Text();  // text after the first value is ignored
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[1].Key, "k2");
  EXPECT_TRUE(fake.Requests(Base::Partner).empty());
}

// A 200 answer is not enough for success: a missing or empty data list is reported as an error of
// its own, apart from a body that can't be decoded.
TEST_F(PrescriptionsTest, RootSigningKeys) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;  // prefix of the failure; empty: success
  };
  const Case cases[] = {
      {"keys", Answer::Json(200, R"({"data":["k1","k2"]})"), ""},
      {"empty list", Answer::Json(200, R"({"data":[]})"), "received empty response for root sigining certificate"},
      {"no list", Answer::Json(200, R"({})"), "received empty response for root sigining certificate"},
      {"not JSON", Answer::Text(200, "oops"), "could not JSON-decode response body: "},
      {"wrong type", Answer::Json(200, R"({"data":"k1"})"), "could not JSON-decode response body: "},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    fake.On(Base::Api, "GET", "/eprescription/.well-known/event-signing-root-keys.json", c.answer);
    auto keys = client->FetchERxRootSigningCertificate(ctx);
    EXPECT_EQ(Only().Header("Accept"), "application/json") << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(keys) << c.name << ": " << keys.error().Text();
      EXPECT_EQ(*keys, (std::vector<std::string>{"k1", "k2"}));
    } else {
      ASSERT_FALSE(keys) << c.name;
      EXPECT_TRUE(keys.error().Text().starts_with(c.error)) << c.name << ": " << keys.error().Text();
    }
  }
}

TEST_F(PrescriptionsTest, DetailIsReadFromTheBaseOfTheAuthenticationMethod) {
  const char* detail = R"({"events":[{"lock_reason":""},{}],"data":{"locked":true},"last_event_hash":"0xh",
                           "version":"12","tampering_report":{"message":"chain broken"}})";
  // Both bases return the same detail, so only the recorded request tells which one was used:
  // target 0 must reach Api and 255 Partner.
  fake.On(Base::Api, "GET", "/eprescription/*", Answer::Json(200, detail));
  fake.On(Base::Partner, "GET", "/eprescription/*", Answer::Json(200, detail));

  for (auto [target, base] :
       {std::pair{api::ERxAuthTarget{0}, Base::Api}, std::pair{api::ERxAuthTarget{255}, Base::Partner}}) {
    fake.ClearJournal();
    auto d = client->UsingAuthMethod(target)->FetchPrescriptionDetail(ctx, "rx/1");
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Version, "12");
    EXPECT_TRUE(d->PrescriptionData.Locked);
    ASSERT_TRUE(d->TamperingReport);
    EXPECT_EQ(d->TamperingReport->Message, "chain broken");
    EXPECT_TRUE(d->HasLockReasonsHidden());
    auto r = Only(base);
    EXPECT_EQ(r.target, "/eprescription/rx%2F1");
    EXPECT_EQ(r.Header("Accept"), "application/json");
  }

  // Without a chosen base there is nowhere to send the request.
  fake.ClearJournal();
  EXPECT_FALSE(client->FetchPrescriptionDetail(ctx, "rx1"));
  EXPECT_TRUE(fake.Journal().empty());
}

// Hidden means that neither an event nor the data block carries a lock or unlock reason; a single
// non-empty one anywhere makes the answer false.
TEST_F(PrescriptionsTest, LockReasonsAreHiddenOnlyWhenNoneIsSet) {
  struct Case {
    const char* name;
    api::PrescriptionDetail detail;
    bool want;
  };
  auto with = [](std::vector<api::event> events, std::string lock, std::string unlock) {
    api::PrescriptionDetail d;
    d.Events = std::move(events);
    d.PrescriptionData.LockReason = std::move(lock);
    d.PrescriptionData.UnlockReason = std::move(unlock);
    return d;
  };
  // An event lists its lock reason first and its unlock reason second. In {{}, {"", "found"}} the
  // first event is empty, so the result is false only if the scan goes on past it.
  const Case cases[] = {
      {"nothing", with({}, "", ""), true},
      {"empty events", with({{}, {}}, "", ""), true},
      {"data lock reason", with({}, "stolen", ""), false},
      {"data unlock reason", with({}, "", "found"), false},
      {"one event unlock reason", with({{}, {"", "found"}}, "", ""), false},
      {"one event lock reason", with({{"stolen", ""}}, "", ""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.detail.HasLockReasonsHidden(), c.want) << c.name;
}

}  // namespace
