/*
 * Checks how the settings of a run are put together from flags, environment variables, environment
 * records and a saved login, and how the log level and logger are chosen. Variables are passed in
 * as a map and the login tests use a fixed clock, so the machine's own environment and time do not
 * decide results. The login tests write a credential file into a temporary home and point the
 * settings at a fake server, whose journal shows whether a request was sent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_test_support.hpp"
#include "cli/command/command.hpp"
#include "cli/startup.hpp"
#include "fake/fake_service.hpp"
#include "platform/credentials/credential.hpp"
#include "platform/logs/logger.hpp"
#include "support/external_tool.hpp"

namespace norvanta::cli {
namespace {

using testing::Logged;

using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string, std::less<>>;
using testing::CapturedLogs;
using testing::FixedNow;

// The first two values after the name are the input and the last three are what initConfig must
// leave in the settings. HOME is not part of a row, because the loop adds it.
struct ConfigCase {
  const char* name;
  RunSettings flags;  // the values the flag parser left
  Vars env;
  std::string api;
  std::string auth_header;
  std::string tenant;
};

// Starts from default settings and lets the callback change single fields, so a table row can be
// written as one expression and name only the flags it is about.
RunSettings Flags(std::function<void(RunSettings&)> set) {
  RunSettings s;
  set(s);
  return s;
}

// The ranking between API key and token comes before the one between flag and variable: a key from
// ZV_APIKEY beats a token given as a flag. The key goes into the header as it is, whereas a token
// gets "Bearer " in front.
TEST(InitConfig, FlagsWinOverVariablesWhichWinOverTheEnvironmentRecord) {
  auto prod = config::GetConfig("prod");
  auto dev = config::GetConfig("dev");
  // The rows below dereference both records while the table is built, so they must be known to
  // exist first.
  ASSERT_TRUE(prod && dev);
  const ConfigCase cases[] = {
      {"nothing given: prod", RunSettings{}, {}, prod->ApiURL, "", ""},
      {"ZV_ENV", RunSettings{}, {{"ZV_ENV", "dev"}}, dev->ApiURL, "", ""},
      {"empty ZV_ENV counts as unset", RunSettings{}, {{"ZV_ENV", ""}}, prod->ApiURL, "", ""},
      {"--env over ZV_ENV", Flags([](auto& s) { s.Env = "prod"; }), {{"ZV_ENV", "dev"}}, prod->ApiURL, "", ""},
      {"--api over ZV_API",
       Flags([](auto& s) { s.Api = "http://flag"; }),
       {{"ZV_API", "http://var"}},
       "http://flag",
       "",
       ""},
      {"ZV_API", RunSettings{}, {{"ZV_API", "http://var"}}, "http://var", "", ""},
      {"token alone", RunSettings{}, {{"ZV_TOKEN", "tok"}}, prod->ApiURL, "Bearer tok", ""},
      {"API key wins over token",
       Flags([](auto& s) { s.Token = "tok"; }),
       {{"ZV_APIKEY", "key-1"}},
       prod->ApiURL,
       "key-1",
       ""},
      {"--tenant over ZV_TENANT",
       Flags([](auto& s) { s.Tenant = "flag-t"; }),
       {{"ZV_TENANT", "var-t"}},
       prod->ApiURL,
       "",
       "flag-t"},
      {"ZV_TENANT", RunSettings{}, {{"ZV_TENANT", "var-t"}}, prod->ApiURL, "", "var-t"},
  };
  for (const auto& c : cases) {
    // initConfig writes its results into the settings it is given, so each row works on a copy.
    RunSettings s = c.flags;
    Vars env = c.env;
    // A new directory per row keeps a login saved on the machine from filling in the header or
    // tenant that a row expects to be empty.
    const test_support::ScratchDir home;  // empty: no saved login
    env["HOME"] = home.Path().string();
    std::ostringstream err;
    ASSERT_TRUE(initConfig(Context(), s, Environment(env), err)) << c.name;
    EXPECT_EQ(s.ActiveConfig.ApiURL, c.api) << c.name;
    EXPECT_EQ(s.AuthHeader, c.auth_header) << c.name;
    EXPECT_EQ(s.Tenant, c.tenant) << c.name;
  }
}

// An API address also moves the addresses derived from it, while an override that was not given
// stays empty.
TEST(InitConfig, URLOverridesAndForwardingSettings) {
  RunSettings s;
  s.DAURL = "https://da.example";
  s.Api = "https://api.example";
  std::ostringstream err;
  Environment env(Vars{{"ZV_JEVAPI", "https://jev.example"},
                       {"ZV_TRUSTED_PROXIES", "10.0.0.0/8, 192.168.0.0/16,,"},
                       {"ZV_ENABLE_IP_FORWARDING", "TRUE"},
                       {"ZV_REAL_IP_HEADER", "x-forwarded-for"}});
  ASSERT_TRUE(initConfig(Context(), s, env, err));
  EXPECT_EQ(s.ActiveConfig.ForceDABaseURL, "https://da.example");
  EXPECT_EQ(s.ActiveConfig.ForceShortenerURL, "");
  EXPECT_EQ(s.ActiveConfig.JEVApiURL, "https://jev.example");
  // Derived from the --api value by appending "/storage".
  EXPECT_EQ(s.ActiveConfig.StorageURL, "https://api.example/storage");
  // The list is split at each comma, with nothing trimmed or dropped: the two trailing commas give
  // two empty entries, and the second network keeps its leading blank.
  EXPECT_EQ(s.TrustedProxies, (std::vector<std::string>{"10.0.0.0/8", " 192.168.0.0/16", "", ""}));
  // The variable is compared exactly, so "TRUE" does not switch forwarding on, as "true" does
  // further down.
  EXPECT_FALSE(s.ForwardClientIP);
  EXPECT_EQ(s.RealIPHeader, "x-forwarded-for");

  // Running inside Kubernetes, recognised by the service host variable, turns forwarding on
  // without the setting being given.
  RunSettings k8s;
  ASSERT_TRUE(initConfig(Context(), k8s, Environment(Vars{{"KUBERNETES_SERVICE_HOST", "10.1.1.1"}}), err));
  EXPECT_TRUE(k8s.ForwardClientIP);
  RunSettings exact;
  ASSERT_TRUE(initConfig(Context(), exact, Environment(Vars{{"ZV_ENABLE_IP_FORWARDING", "true"}}), err));
  EXPECT_TRUE(exact.ForwardClientIP);
}

// The message is written to the error stream by initConfig itself, and the returned error carries
// an ExitRequest with the process status.
TEST(InitConfig, AnEnvironmentWithoutARecordEndsTheRunWithStatusOne) {
  RunSettings s;
  s.Env = "staging";
  std::ostringstream err;
  Status st = initConfig(Context(), s, Environment(Vars{}), err);
  ASSERT_FALSE(st);
  const auto* exit = errors::As<ExitRequest>(st.error());
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  EXPECT_EQ(err.str(), "Error loading config: environment staging does not exists\n");
}

// Surrounding blanks and letter case are ignored. An empty value gives Error silently, whereas an
// unknown word gives Error with a warning.
TEST(ParseLogLevel, ReadsTheWordsInAnyCase) {
  struct Case {
    const char* value;
    logs::Level level;
    bool warned;
  };
  for (const auto& c : std::initializer_list<Case>{{"", logs::Level::Error, false},
                                                   {"  warning ", logs::Level::Warn, false},
                                                   {"WARN", logs::Level::Warn, false},
                                                   {"debug", logs::Level::Debug, false},
                                                   {"Info", logs::Level::Info, false},
                                                   {"error", logs::Level::Error, false},
                                                   {"verbose", logs::Level::Error, true}}) {
    std::ostringstream err;
    EXPECT_EQ(parseLogLevel(Environment(Vars{{"LOG_LEVEL", c.value}}), err), c.level) << c.value;
    EXPECT_EQ(!err.str().empty(), c.warned) << c.value;
  }
  // The warning quotes the value after trimming, so " loud " appears as "loud".
  std::ostringstream err;
  (void)parseLogLevel(Environment(Vars{{"LOG_LEVEL", " loud "}}), err);
  EXPECT_EQ(err.str(),
            "WARNING: Unknown LOG_LEVEL \"loud\". Expected one of DEBUG, INFO, WARN, WARNING, ERROR. Defaulting to "
            "ERROR.\n");
}

// Verbosity 2 means Info here: the info record appears although LOG_LEVEL asks for errors only,
// and the debug record does not.
TEST(InitLogger, VerbosityWinsOverLogLevelAndRecordsGoToTheGivenStream) {
  RunSettings s;
  s.Verbosity = 2;
  std::ostringstream records, err;
  auto flush = initLogger(s, Environment(Vars{{"LOG_LEVEL", "ERROR"}}), records, err);
  ASSERT_TRUE(flush);
  EXPECT_FALSE(*flush);
  logs::Info(Context(), "shown");
  logs::Debug(Context(), "hidden");
  // The default logger writes to the local stream, so it has to be reset before that stream goes
  // out of scope.
  logs::ResetDefault();
  EXPECT_NE(records.str().find("msg=shown span_id=<nil> trace_id=<nil>"), std::string::npos) << records.str();
  EXPECT_EQ(records.str().find("hidden"), std::string::npos);
}

// The saved login against the fake identity server.
class SavedLogin : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and a directory left by an earlier run
  // is removed first. The settings point at the same fake server that Save records in the
  // credential, so by default the login belongs to the server in use.
  void SetUp() override {
    home = std::filesystem::temp_directory_path() /
           ("cli-home-" + std::to_string(::getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home);
    file = (home / ".norvanta" / "credentials.json").string();
    settings.ActiveConfig.KeycloakURL = fake.Url(fake::Base::Identity);
    settings.ActiveConfig.ApiURL = fake.Url(fake::Base::Api);
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  // SetUp leaves the home directory absent, so a successful save also shows that the missing
  // folders are created. By default no API address is recorded; a test passes one when the login
  // is to be tied to an API.
  void Save(std::chrono::system_clock::time_point expires, std::string refresh = "rt-1", std::string api = "") {
    credentials::Credential c;
    c.Tenant = "acme";
    c.ClientID = "uxm-cli";
    c.KeycloakURL = fake.Url(fake::Base::Identity);
    c.AccessToken = "at-saved";
    c.RefreshToken = std::move(refresh);
    c.ExpiresAt = expires;
    c.ApiURL = std::move(api);
    ASSERT_TRUE(credentials::SaveCredential(file, c));
  }
  Environment Env() const { return Environment(Vars{{"HOME", home.string()}}); }
  // Nothing is returned, because an unusable login does not fail the run. Tests recognise it by an
  // empty AuthHeader and by the log records.
  void Apply() { applyStoredCredentials(Context(), settings, Env(), FixedNow); }

  fake::FakeService fake{{fake::Base::Identity, fake::Base::Api}};
  std::filesystem::path home;
  std::string file;
  RunSettings settings;
};

// The tenant is taken from the login only because none was set; a tenant already chosen stays, as
// the next test shows.
TEST_F(SavedLogin, AValidTokenIsUsedAndItsTenantAdopted) {
  Save(FixedNow() + 1h);
  Apply();
  EXPECT_EQ(settings.AuthHeader, "Bearer at-saved");
  EXPECT_EQ(settings.Tenant, "acme");
}

TEST_F(SavedLogin, AnotherTenantWarnsButKeepsTheLogin) {
  Save(FixedNow() + 1h);
  settings.Tenant = "other";
  CapturedLogs logs;
  Apply();
  EXPECT_EQ(settings.AuthHeader, "Bearer at-saved");
  EXPECT_EQ(settings.Tenant, "other");
  EXPECT_TRUE(
      Logged(logs, "\"Using saved credentials for a different tenant\" requested_tenant=other credential_tenant=acme"))
      << logs.Text();
}

// One saved login is tried three times: with a foreign identity server, with a foreign API, and
// with both matching. The last step shows that the earlier refusals left the file usable.
TEST_F(SavedLogin, IsNotSentToAnotherIdentityServerOrAPI) {
  Save(FixedNow() + 1h, "rt-1", fake.Url(fake::Base::Api));
  {
    CapturedLogs logs;
    settings.ActiveConfig.KeycloakURL = "https://id.elsewhere.example";
    Apply();
    EXPECT_EQ(settings.AuthHeader, "");
    EXPECT_EQ(settings.Tenant, "");
    EXPECT_TRUE(Logged(logs, "level=WARN")) << logs.Text();
    // The warning may tell why the login was skipped but must not contain the token.
    EXPECT_FALSE(Logged(logs, "at-saved"));
  }
  {
    CapturedLogs logs;
    settings.ActiveConfig.KeycloakURL = fake.Url(fake::Base::Identity);
    settings.ActiveConfig.ApiURL = "https://api.elsewhere.example";
    Apply();
    EXPECT_EQ(settings.AuthHeader, "");
    EXPECT_TRUE(Logged(logs, "another API")) << logs.Text();
  }
  settings.ActiveConfig.ApiURL = fake.Url(fake::Base::Api);
  Apply();
  EXPECT_EQ(settings.AuthHeader, "Bearer at-saved");
  // The token is still valid for an hour, so none of the three attempts has a reason to contact
  // the server.
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(SavedLogin, AnExpiredTokenIsRefreshedOnceAndSaved) {
  Save(FixedNow());  // expiring exactly now counts as expired
  // The answer carries no new refresh token, so the saved "rt-1" must be kept instead of being
  // overwritten with nothing.
  fake.On(fake::Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token",
          fake::Answer::Json(200, R"({"access_token":"at-new","expires_in":300,"token_type":"Bearer"})"));
  Apply();
  EXPECT_EQ(settings.AuthHeader, "Bearer at-new");
  auto requests = fake.Requests(fake::Base::Identity);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("refresh_token=rt-1"), std::string::npos);
  auto saved = credentials::LoadCredential(file);
  // Two layers are checked: whether the file could be read, and whether it held a credential.
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->AccessToken, "at-new");
  EXPECT_EQ((*saved)->RefreshToken, "rt-1");
  // The new expiry is the fixed time plus the 300 seconds of expires_in.
  EXPECT_EQ((*saved)->ExpiresAt, FixedNow() + 300s);
}

// A refused refresh leaves both header and tenant empty, so a dead login does not even lend its
// tenant to the run.
TEST_F(SavedLogin, AFailedRefreshOrNoRefreshTokenRunsWithoutTheLogin) {
  fake.On(fake::Base::Identity, "POST", "*", fake::Answer::Json(400, R"({"error":"invalid_grant"})"));
  Save(FixedNow() - 1h);
  {
    CapturedLogs logs;
    Apply();
    EXPECT_EQ(settings.AuthHeader, "");
    EXPECT_EQ(settings.Tenant, "");
    EXPECT_TRUE(Logged(logs, "Saved token expired and refresh failed")) << logs.Text();
  }
  Save(FixedNow() - 1h, "");
  // The first half did send a refresh request, so the journal is emptied before checking that a
  // login without a refresh token sends none.
  fake.ClearJournal();
  Apply();
  EXPECT_EQ(settings.AuthHeader, "");
  EXPECT_TRUE(fake.Journal().empty());
}

// This goes through initConfig instead of calling applyStoredCredentials directly, since the
// decision depends on the AuthParams setting.
TEST_F(SavedLogin, AuthenticationParametersLeaveTheSavedLoginUnused) {
  Save(FixedNow() + 1h);
  RunSettings s;
  s.AuthParams = "token-exchange";
  std::ostringstream err;
  Vars env{{"HOME", home.string()}};
  ASSERT_TRUE(initConfig(Context(), s, Environment(env), err, FixedNow));
  EXPECT_EQ(s.AuthHeader, "");
}

}  // namespace
}  // namespace norvanta::cli
