// The server's saved login against a stand-in identity server whose refresh tokens are
// single-use, on a clock of the test's own: when the token is renewed, what the renewal saves,
// and what a failed or impossible renewal leaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fake/fake_service.hpp"
#include "fake/token_issuer.hpp"
#include "platform/credentials/credential.hpp"
#include "server/server_login.hpp"
#include "support/log_capture.hpp"

namespace norvanta::server_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Base;
using server::ServerLogin;

class ServerLoginRenewal : public ::testing::Test {
 protected:
  ServerLoginRenewal()
      : folder(fs::temp_directory_path() / ("server-login-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        file((folder / "credentials.json").string()) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~ServerLoginRenewal() override { fs::remove_all(folder); }

  // Saves the login `pair`, whose token expires in `life`, and makes the server's keeper of it.
  std::unique_ptr<ServerLogin> Keeper(const fake::TokenIssuer::Pair& pair, std::chrono::seconds life) {
    credentials::Credential c{"acme",
                              "cli",
                              fake.Url(Base::Identity),
                              pair.access_token,
                              pair.refresh_token,
                              clock_now + life,
                              fake.Url(Base::Api)};
    EXPECT_TRUE(credentials::SaveCredential(file, c));
    return std::make_unique<ServerLogin>(file, "Bearer " + pair.access_token, c.ExpiresAt, "acme",
                                         fake.Url(Base::Identity), fake.Url(Base::Api), [this] { return clock_now; });
  }
  std::string SavedToken() const {
    auto saved = credentials::LoadCredential(file);
    return saved && saved->has_value() ? (*saved)->AccessToken : "<none>";
  }

  fake::FakeService fake{{Base::Identity, Base::Api}};
  fake::TokenIssuer issuer{fake, "acme", 100s};
  credentials::TimePoint clock_now = std::chrono::system_clock::now();
  fs::path folder;
  std::string file;
};

TEST_F(ServerLoginRenewal, RenewsOnceWhenAQuarterOfTheLifeIsLeftAndSavesTheLogin) {
  auto login = Keeper(issuer.Grant(), 100s);
  const std::string first = login->Current().authorization;
  clock_now += 74s;  // 26 s left of 100: not yet due
  EXPECT_EQ(login->Current().authorization, first);
  EXPECT_EQ(issuer.Refreshed(), 0);

  clock_now += 2s;  // 24 s left
  const ServerLogin::Value renewed = login->Current();
  EXPECT_NE(renewed.authorization, first);
  EXPECT_EQ(issuer.Refreshed(), 1);
  EXPECT_EQ("Bearer " + SavedToken(), renewed.authorization);
  // The new token lives 100 s from now, so the next renewal is due 75 s on.
  clock_now += 74s;
  EXPECT_EQ(login->Current().generation, renewed.generation);
  clock_now += 2s;
  EXPECT_GT(login->Current().generation, renewed.generation);
  EXPECT_EQ(issuer.Refreshed(), 2);
  EXPECT_EQ(issuer.Refused(), 0);
}

// Callers that come while the token is renewed do not renew it again: while it is still valid they
// go on with it, once it has expired they wait for the renewal.
TEST_F(ServerLoginRenewal, OneCallerRenewsWhileTheOthersGoOnOrWait) {
  for (const bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired" : "due");
    const auto pair = issuer.Grant();
    auto login = Keeper(pair, 100s);
    const int refreshed = issuer.Refreshed();
    clock_now += expired ? 101s : 80s;
    issuer.Hold();
    std::string renewed;
    std::jthread renewer([&] { renewed = login->Current().authorization; });
    ASSERT_TRUE(issuer.WaitHeld(1, 2min));
    std::vector<std::string> seen(6);
    {
      std::vector<std::jthread> others;
      for (auto& value : seen) others.emplace_back([&] { value = login->Current().authorization; });
      if (!expired) {
        others.clear();  // they end without the renewal
        for (const auto& value : seen) EXPECT_EQ(value, "Bearer " + pair.access_token);
      }
      issuer.Release();
    }
    renewer.join();
    EXPECT_NE(renewed, "Bearer " + pair.access_token);
    if (expired) {
      for (const auto& value : seen) EXPECT_EQ(value, renewed);
    }
    EXPECT_EQ(issuer.Refreshed() - refreshed, 1);
    EXPECT_EQ(login->Current().authorization, renewed);
  }
}

// A command that renewed the login first leaves a token the server takes over without spending
// the refresh token again.
TEST_F(ServerLoginRenewal, TakesOverALoginAnotherRunRenewed) {
  auto login = Keeper(issuer.Grant(), 100s);
  const auto other = issuer.Grant();
  ASSERT_TRUE(credentials::SaveCredential(
      file, credentials::Credential{"acme", "cli", fake.Url(Base::Identity), other.access_token, other.refresh_token,
                                    clock_now + 200s, fake.Url(Base::Api)}));
  clock_now += 80s;
  EXPECT_EQ(login->Current().authorization, "Bearer " + other.access_token);
  EXPECT_EQ(issuer.Refreshed(), 0);
}

// A renewal that cannot be made keeps the current value, warns once, and is tried again only
// after a pause; a login removed by a logout is never written back.
TEST_F(ServerLoginRenewal, AFailedRenewalWarnsOnceAndALogoutStaysFinal) {
  struct Case {
    const char* name;
    bool spend_refresh_token;  // the identity server refuses the refresh
    bool logout;               // the file is removed
  };
  for (const Case& c : {Case{"refused", true, false}, Case{"logged out", false, true}}) {
    SCOPED_TRACE(c.name);
    const auto pair = issuer.Grant();
    auto login = Keeper(pair, 100s);
    if (c.spend_refresh_token) {
      // Another client spends it.
      credentials::Credential spent{"acme", "cli", fake.Url(Base::Identity), "x", pair.refresh_token, {}, ""};
      fs::path other = folder / "other.json";
      ASSERT_TRUE(credentials::SaveCredential(other.string(), spent));
      ASSERT_TRUE(credentials::RenewCredential(Context(), other.string(), 0s, [this] { return clock_now; }));
    }
    if (c.logout) ASSERT_TRUE(credentials::DeleteCredential(file));
    const int refused = issuer.Refused();
    const int refreshed = issuer.Refreshed();

    test_support::LogCapture logs(logs::Level::Warn);
    clock_now += 200s;  // expired
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login->Current().authorization, "Bearer " + pair.access_token);
    const std::string warned = logs.Text();
    EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << warned;
    EXPECT_NE(warned.find("could not be renewed"), std::string::npos) << warned;
    EXPECT_EQ(issuer.Refused() - refused, c.spend_refresh_token ? 1 : 0);
    clock_now += ServerLogin::kRetryPause;
    login->Current();
    EXPECT_EQ(issuer.Refused() - refused, c.spend_refresh_token ? 2 : 0);
    EXPECT_EQ(issuer.Refreshed(), refreshed);
    EXPECT_EQ(logs.Text(), warned);
    if (c.logout) EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
}  // namespace norvanta::server_test
