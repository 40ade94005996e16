// The Service's prescription operations reach the service through its own clients and
// settings: the signed-prescription base, the prescription storage and the partner base.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "platform/config/config.hpp"
#include "support/external_tool.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::operations {
namespace {

using fake::Answer;
using fake::Base;

// Holds one fake service and a Service built against it, both new for each test. The Api, OneShot,
// Identity, Store and Partner bases are set apart on the fake, so the journal can tell which one a
// request reached.
class PrescriptionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.ApiURL = fake.Url(Base::Api);
    config.OneshotApiURL = fake.Url(Base::OneShot);
    config.KeycloakURL = fake.Url(Base::Identity);
    config.EPrescriptionStorage = fake.Url(Base::Store);
    // This address is not on the fake. It only has to show up at the start of the signed link.
    config.SignedERxBaseURL = "https://erx.example";
    params.BaseURL = fake.Url(Base::Api);
    params.JEVBaseURL = fake.Url(Base::Partner);
    params.KeycloakURL = fake.Url(Base::Identity);
    params.AuthHeader = "Bearer token";
    params.Timeout = test_support::kFarDeadline;
    // The Service is built last because it takes config and params as they stand here. The
    // assertion stops SetUp before an empty result would be dereferenced.
    auto made = NewService(Context(), config, params);
    ASSERT_TRUE(made) << made.error().Text();
    service = *made;
    // The text form is the prefix followed by the base64 of the gzipped JSON. With -w0 the base64
    // stays on one line, since a line break would end up inside the link.
    auto gz = test_support::RunTool({"gzip", "-c"}, R"({"Id":"rx-9"})");
    text = "CHMED16A1" + test_support::RunTool({"base64", "-w0"}, gz.output).output;
  }

  fake::FakeService fake;
  config::Config config;
  api::ClientParams params;
  Service service;
  std::string text;
};

TEST_F(PrescriptionServiceTest, SignedLinkStartsWithTheConfiguredBase) {
  // The path names rx-9, an id that appears only inside the compressed text, so this answer is
  // reached only if the operation unpacked it.
  fake.On(Base::Api, "POST", "/eprescription/sign/rx-9",
          Answer::Json(200, R"({"signature":"3044","signer":"Dr. A","timestamp":1735689600})"));
  std::istringstream in(text);
  auto link = service.SignERx(Context(), in, "data", 0, "integrator");
  ASSERT_TRUE(link) << link.error().Text();
  // The signer's space becomes a plus sign, and the timestamp and signature from the answer follow
  // the text as t and s.
  EXPECT_EQ(*link, "https://erx.example/#" + text + "&i=Dr.+A&t=1735689600&s=3044");
}

TEST_F(PrescriptionServiceTest, EventsAreWrittenAtTheStoredVersion) {
  // The stored version travels in a header while the body stays empty. The 5 must come back as
  // If-Match on each write below.
  fake.On(Base::Store, "GET", "/bucket/eprescription/document/rx-9", Answer{200, {{"Nvta-Version", "5"}}, ""});
  fake.On(Base::Partner, "POST", "/eprescription/*", Answer::Status(200));
  fake.On(Base::Api, "POST", "/eprescription/*", Answer::Status(200));
  ASSERT_TRUE(service.RevokeERx(Context(), "rx-9", 1));
  ASSERT_TRUE(service.DispenseERx(Context(), "rx-9", std::nullopt, false));
  ASSERT_TRUE(service.CancelERx(Context(), "rx-9", "ev-1", 0));
  ASSERT_TRUE(service.LockERx(Context(), "rx-9", "checking"));
  ASSERT_TRUE(service.UnlockERx(Context(), "rx-9", "checked"));
  std::vector<std::string> written;
  // The journal also holds the reads of the stored document. They are skipped, so the list
  // compares just the writes, in call order.
  for (const auto& r : fake.Journal()) {
    if (r.method != "POST") continue;
    written.push_back(std::string(fake::BaseName(r.base)) + " " + r.Path() + " " + r.Header("If-Match"));
  }
  // Cancelling goes to the Api base and names its event in the path, while the other four writes
  // go to the partner base.
  EXPECT_EQ(written, (std::vector<std::string>{
                         "partner /eprescription/revoke/rx-9 5",
                         "partner /eprescription/dispense/rx-9 5",
                         "api /eprescription/cancel/rx-9/event/ev-1 5",
                         "partner /eprescription/lock/rx-9 5",
                         "partner /eprescription/unlock/rx-9 5",
                     }));
}

TEST_F(PrescriptionServiceTest, VerificationReadsTheConfiguredStorage) {
  // This entry is not a usable key, so the signature cannot be confirmed. The call must still
  // succeed and report that in its result.
  fake.On(Base::Api, "GET", "/eprescription/keys", Answer::Json(200, R"([{"key":"not a key"}])"));
  fake.On(Base::Store, "GET", "/bucket/eprescription/document/rx-9", Answer::Status(404));
  // With no events and an empty last hash there is nothing to contradict, so the log check is
  // expected to pass although the signature does not.
  fake.On(Base::Api, "GET", "/eprescription/rx-9",
          Answer::Json(200, R"({"events":[],"data":{"locked":false},"last_event_hash":"","version":""})"));
  std::istringstream in("https://erx.example/#" + text + "&i=Dr.+A&t=1735689600&s=3044");
  auto result = service.VerifyERx(Context(), in, 0);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->PrescriptionId, "rx-9");
  EXPECT_FALSE(result->Valid);
  EXPECT_FALSE(result->TamperingDetectionResult.ERxSignatureValid);
  EXPECT_TRUE(result->TamperingDetectionResult.LogsCheckPassed);
  EXPECT_EQ(fake.Requests(Base::Store, "GET", "/bucket/eprescription/document/rx-9").size(), 1u);
}

}  // namespace
}  // namespace norvanta::operations
