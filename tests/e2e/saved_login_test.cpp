// End-to-end checks of the saved login through the built program: its token goes only to the
// API it was made for, and `logout` removes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"

namespace norvanta::e2e::saved_login {
namespace {

namespace fs = std::filesystem;

class ProgramSavedLogin : public UxmTest {
 protected:
  ProgramSavedLogin() : UxmTest({fake::Base::Api}) {}

  fs::path CredentialFile() const { return scratch.dir() / "home" / ".norvanta" / "credentials.json"; }

  // A login of the default environment's identity server, made for `api`, valid for long.
  void SaveLogin(const std::string& api) {
    fs::create_directories(CredentialFile().parent_path());
    std::ofstream(CredentialFile())
        << R"({"tenant":"app","client_id":"norvanta-cli","keycloak_url":"https://id.norvanta.net",)"
        << R"("access_token":"saved-token","refresh_token":"","expires_at":"2999-01-01T00:00:00Z","api_url":")" << api
        << "\"}";
    fs::permissions(CredentialFile(), fs::perms::owner_read | fs::perms::owner_write);
  }
};

TEST_F(ProgramSavedLogin, TheTokenGoesOnlyToItsOwnApiUntilLogout) {
  const std::string api = fake.Url(fake::Base::Api);
  SaveLogin(api);
  Uxm({"user", "--api", api});
  auto requests = fake.Requests(fake::Base::Api, "GET", "/config");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer saved-token");

  // A login made for another API is not sent to this one.
  fake.ClearJournal();
  SaveLogin("http://127.0.0.1:1");
  Ran elsewhere = Uxm({"user", "--api", api});
  requests = fake.Requests(fake::Base::Api, "GET", "/config");
  ASSERT_EQ(requests.size(), 1u) << elsewhere.err;
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));

  Ran out = Uxm({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "Logged out.\n");
  EXPECT_FALSE(fs::exists(CredentialFile()));
  fake.ClearJournal();
  Uxm({"user", "--api", api});
  requests = fake.Requests(fake::Base::Api, "GET", "/config");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(Uxm({"logout"}).out, "Logged out.\n");
}

}  // namespace
}  // namespace norvanta::e2e::saved_login
