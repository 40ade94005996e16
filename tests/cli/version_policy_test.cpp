/*
 * Checks a client version against the service's policy, first by calling validateVersion directly
 * and then through FetchConfig with a fake service answering. The direct tests fix the clock and
 * build policies whose dates are offsets from it, then judge each verdict together with the
 * captured log lines, because a warning and a clean pass both return success. The ConfigFetch
 * tests start from settings already holding a key, queue an answer for /config, and look at which
 * stored values changed. A refused version and a failed fetch must both leave the stored key as it
 * was.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.hpp"
#include "cli/config_fetch.hpp"
#include "cli/run_settings.hpp"
#include "fake/fake_service.hpp"
#include "operations/service/version_policy.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/time.hpp"

namespace norvanta::cli {
namespace {

using testing::Logged;

using namespace std::chrono_literals;
using testing::CapturedLogs;
using testing::FixedNow;

// json::Time is built from a nanosecond time point, while the system clock's own tick depends on
// the standard library, so the cast is explicit.
json::Time At(std::chrono::system_clock::time_point t) {
  return json::Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
}

// The default minimum of >=1.0.0 is met by the numeric versions the deprecation cases use, so
// their outcome rests on the deprecation entries alone.
api::ClientVersionsConfig Policy(std::map<std::string, json::Time> deprecated,
                                 std::map<std::string, std::string> minimum = {{"norvanta-cli", ">=1.0.0"}}) {
  api::ClientVersionsConfig p;
  p.Deprecated = std::move(deprecated);
  p.Minimum = std::move(minimum);
  // With these lead times, a date 1h ahead falls within 24h and logs at ERROR, while one 48h ahead
  // is past 24h but within 168h and logs at WARN. Neither refuses the version.
  p.LeadTimeError = 24h;
  p.LeadTimeWarning = 7 * 24h;
  return p;
}

struct PolicyCase {
  const char* name;
  api::ClientVersionsConfig policy;
  const char* version;
  bool refused;
  const char* logged;  // a line part that must be logged ("" for none checked)
  const char* level;   // its level
};

TEST(VersionPolicy, RefusesWarnsOrAcceptsAsThePolicySays) {
  const auto now = FixedNow();
  // Two rows expect a refusal: an unmet minimum, and a covered version whose date has passed. A
  // constraint or version that cannot be parsed is logged and the version still accepted. In the
  // "unknown version" row both the >=99 minimum and the * deprecation would refuse a real release,
  // so acceptance shows that neither is applied.
  const PolicyCase cases[] = {
      {"minimum not met", Policy({}, {{"norvanta-cli", ">=1.14.0"}}), "1.13.25", true,
       "Current version is below minimal version", "ERROR"},
      {"minimum met", Policy({}, {{"norvanta-cli", ">=1.13.0"}}), "1.13.25", false, "", ""},
      {"no minimum for this program", Policy({}, {{"other-cli", ">=9.0.0"}}), "1.13.25", false,
       "No minimal version found for CLI", "WARN"},
      {"unparsable minimum", Policy({}, {{"norvanta-cli", ">=>1"}}), "1.13.25", false,
       "Failed to parse minimal version", "ERROR"},
      {"deprecated before now", Policy({{"norvanta-cli/<1.10.0", At(now - 1h)}}), "1.9.3", true,
       "Current version is deprecated", "ERROR"},
      {"deprecation does not cover the version", Policy({{"norvanta-cli/<1.10.0", At(now - 1h)}}), "1.10.0", false, "",
       ""},
      {"inside the error lead time", Policy({{"norvanta-cli/<1.10.0", At(now + 1h)}}), "1.9.3", false,
       "Current version is deprecated", "ERROR"},
      {"inside the warning lead time", Policy({{"norvanta-cli/<1.10.0", At(now + 48h)}}), "1.9.3", false,
       "Current version is deprecated", "WARN"},
      {"another program's deprecation", Policy({{"other-cli/<9.0.0", At(now - 1h)}}), "1.9.3", false, "", ""},
      {"unparsable deprecation constraint", Policy({{"norvanta-cli/<<1", At(now - 1h)}}), "1.9.3", false,
       "Failed to parse version constraint", "ERROR"},
      {"key without a constraint", Policy({{"norvanta-cli", At(now - 1h)}}), "1.9.3", false,
       "Failed to parse version constraint", "ERROR"},
      {"unknown version", Policy({{"norvanta-cli/*", At(now - 1h)}}, {{"norvanta-cli", ">=99"}}), "unknown", false,
       "Version is unknown", "WARN"},
      {"unparsable version", Policy({{"norvanta-cli/*", At(now - 1h)}}), "dev-build", false,
       "Failed to parse current version", "ERROR"},
  };
  for (const auto& c : cases) {
    // Captured anew for each row, so a line logged by an earlier row cannot satisfy a later one.
    CapturedLogs logs;
    Status s = operations::validateVersion(Context(), c.policy, c.version, [&] { return now; });
    EXPECT_EQ(!s, c.refused) << c.name;
    if (!s) {
      EXPECT_TRUE(errors::Is(s.error(), operations::ErrCLIVersionNotSupported)) << c.name;
    }
    if (*c.logged) {
      EXPECT_TRUE(Logged(logs, std::string("level=") + c.level + " msg=\"" + c.logged + "\"")) << c.name << "\n"
                                                                                               << logs.Text();
    }
    // These rows name no expected line, so the check above skips them; here the absence of any
    // deprecation record is what matters. The names are compared as strings because comparing the
    // pointers would not compare the text.
    if (std::string(c.name) == "deprecation does not cover the version" ||
        std::string(c.name) == "another program's deprecation") {
      EXPECT_FALSE(Logged(logs, "deprecated")) << c.name << "\n" << logs.Text();
    }
  }
}

TEST(VersionPolicy, DeprecationRecordsNameTheConstraintAndVersion) {
  CapturedLogs logs;
  auto now = FixedNow();
  // The space after the slash and the leading v are deliberate: the record must show <1.10.0 and
  // 1.9.3 without them.
  ASSERT_TRUE(operations::validateVersion(Context(), Policy({{"norvanta-cli/ <1.10.0", At(now + 1h)}}), "v1.9.3",
                                          [&] { return now; }));
  EXPECT_TRUE(Logged(logs, "constraint=<1.10.0 current_version=1.9.3 deprecation_date=2030-06-01T13:00:00Z"))
      << logs.Text();
}

class ConfigFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.ActiveConfig.ApiURL = fake.Url(fake::Base::Api);
    // A recognisable starting value, so the tests can tell a replaced key from an untouched one.
    settings.ActiveConfig.RootCAKey = "environment-key";
    settings.AuthHeader = "Bearer abc";
    settings.AuthParams = "token-exchange";
  }
  void Answer(const std::string& body) { fake.On(fake::Base::Api, "GET", "/config", fake::Answer::Json(200, body)); }

  fake::FakeService fake;
  RunSettings settings;
};

TEST_F(ConfigFetch, StoresTheServiceKeysWithOneRequestCarryingTheAuthorizationUnchanged) {
  Answer(R"({"root_ca_key":"service-key","eprescription_storage":"https://rx.example","client_versions":{}})");
  ASSERT_TRUE(FetchConfig(Context(), settings));
  EXPECT_EQ(settings.ActiveConfig.RootCAKey, "service-key");
  EXPECT_EQ(settings.ActiveConfig.EPrescriptionStorage, "https://rx.example");
  auto requests = fake.Requests(fake::Base::Api);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path(), "/config");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer abc");
}

TEST_F(ConfigFetch, AnEmptyServiceKeyEmptiesTheStoredOne) {
  // An empty key in the answer counts as a value, not as a missing one, so it must overwrite
  // "environment-key".
  Answer(R"({"root_ca_key":"","client_versions":{}})");
  ASSERT_TRUE(FetchConfig(Context(), settings));
  EXPECT_EQ(settings.ActiveConfig.RootCAKey, "");
}

TEST_F(ConfigFetch, ARefusedVersionChangesNothing) {
  // The answer offers a new key along with a minimum the running version cannot meet, so finding
  // the old key afterwards shows that refusal wins over storing.
  Answer(R"({"root_ca_key":"service-key","client_versions":{"minimum":{"norvanta-cli":">=999.0.0"}}})");
  CapturedLogs logs;
  Status s = FetchConfig(Context(), settings);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "CLI version not supported");
  EXPECT_EQ(settings.ActiveConfig.RootCAKey, "environment-key");
}

TEST_F(ConfigFetch, AFailedFetchGivesTheClientsErrorAndChangesNothing) {
  fake.On(fake::Base::Api, "GET", "/config", fake::Answer::Json(503, R"({"message":"down"})"));
  Status s = FetchConfig(Context(), settings);
  ASSERT_FALSE(s);
  EXPECT_EQ(errors::GetStatusCodeFromError(s.error()), 503);
  EXPECT_EQ(settings.ActiveConfig.RootCAKey, "environment-key");
}

}  // namespace
}  // namespace norvanta::cli
