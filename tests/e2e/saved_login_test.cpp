// End-to-end checks of the saved login through the built program: its token goes only to the
// API it was made for; runs at once share one refresh of an expired login; a logout during a
// refresh stays final; a server keeps its login fresh for as long as it runs; `login` saves over
// a file of any mode, and ends at once when it cannot show its instructions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "fake/token_issuer.hpp"
#include "platform/config/config.hpp"
#include "support/sanitizer_runtime.hpp"
#include "support/scratch_device.hpp"

namespace norvanta::e2e::saved_login {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Answer;
using fake::Base;
using SystemTime = std::chrono::system_clock::time_point;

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

// A credentials file that is no regular file is refused, not read without end; a logout neither
// removes it nor makes a lock beside it. The devices are the test's own, made in its folder (the
// machine's /dev is never touched).
TEST_F(ProgramSavedLogin, ACredentialsFileThatIsNoRegularFileIsRefused) {
  const fs::path devices = scratch.dir() / "devices";
  fs::create_directories(devices);
  std::vector<test_support::DeviceNode> nodes{test_support::MakeDevice(devices, "zero", test_support::Device::kZero),
                                              test_support::MakeDevice(devices, "null", test_support::Device::kNull)};
  if (!nodes[0]) GTEST_SKIP() << nodes[0].why_not;
  for (const test_support::DeviceNode& node : nodes) {
    const std::string file = node.path.string();
    SCOPED_TRACE(file);
    std::map<std::string, std::string> vars{{"ZV_CREDENTIALS_FILE", file}};
    // The bound only ends a run that reads without end.
    Ran user = RunProgram("/usr/bin/timeout", {"120", kUxm, "user", "--api", fake.Url(fake::Base::Api)}, vars, scratch);
    EXPECT_NE(user.err.find("credentials file " + file + " is not a regular file"), std::string::npos) << user.err;
    Ran out = Uxm({"logout"}, "", vars);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.out.find("failed to remove credentials: credentials file " + file + " is not a regular file"),
              std::string::npos)
        << out.out;
    EXPECT_TRUE(fs::is_character_file(node.path));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(devices)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"null", "zero"})) << "a lock or a file was made beside the devices";
}

// The runs below talk to the environment's own identity server, whose requests a preloaded shim
// sends to the fake's identity base.
class SavedLoginAtTheIdentityServer : public UxmTest {
 protected:
  SavedLoginAtTheIdentityServer() : UxmTest({Base::Api, Base::Identity}) {
    identity_url = config::GetConfig("prod").value().KeycloakURL;
    env["LD_PRELOAD"] = test_support::PreloadList(NORVANTA_REROUTE_ORIGIN);
    env["REROUTE_FROM"] = identity_url;
    env["REROUTE_TO"] = fake.Url(Base::Identity);
    service_args = {"--api", fake.Url(Base::Api)};
  }

  fs::path CredentialFile() const { return scratch.dir() / "home" / ".norvanta" / "credentials.json"; }

  static std::string Rfc3339(SystemTime t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
  }

  // The login `pair` of the environment's default tenant, as `login` leaves it.
  void SaveLogin(const fake::TokenIssuer::Pair& pair, SystemTime expires) {
    fs::create_directories(CredentialFile().parent_path());
    std::ofstream(CredentialFile()) << R"({"tenant":"app","client_id":"norvanta-cli","keycloak_url":")" << identity_url
                                    << R"(","access_token":")" << pair.access_token << R"(","refresh_token":")"
                                    << pair.refresh_token << R"(","expires_at":")" << Rfc3339(expires)
                                    << R"(","api_url":")" << fake.Url(Base::Api) << "\"}";
  }

  // The account routes, open only to the tokens `issuer` gave out.
  static void GuardAccount(fake::TokenIssuer& issuer) {
    issuer.Guard(Base::Api, "GET", "/user", Answer::Json(200, R"({"email":"a@example.com"})"));
    issuer.Guard(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  }

  std::unique_ptr<Background> Start(std::vector<std::string> args, const std::string& name) {
    WithService(args);
    return std::make_unique<Background>(kUxm, args, env, scratch, name);
  }

  std::string identity_url;
};

TEST_F(SavedLoginAtTheIdentityServer, RunsAtOnceOnAnExpiredLoginShareOneRefresh) {
  fake::TokenIssuer issuer(fake, "app", 300s);
  GuardAccount(issuer);
  SaveLogin(issuer.Grant(/*expired=*/true), std::chrono::system_clock::now() - 1h);
  std::vector<std::unique_ptr<Background>> runs;
  for (int i = 0; i < 30; ++i) runs.push_back(Start({"user"}, "run" + std::to_string(i)));
  int served = 0;
  for (auto& run : runs) {
    const int status = run->Wait();
    if (status == 0) {
      ++served;
    } else {
      ADD_FAILURE() << "status " << status << ": " << run->Err();
    }
  }
  EXPECT_EQ(served, 30);
  EXPECT_EQ(issuer.Refreshed(), 1);
  EXPECT_EQ(issuer.Refused(), 0);
}

// Whether a run waits for the flock on `lock_file` (the kernel lists waiters with "->").
bool WaitsForLock(const fs::path& lock_file) {
  struct stat st{};
  if (::stat(lock_file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(SavedLoginAtTheIdentityServer, ALogoutDuringARefreshIsFinal) {
  fake::TokenIssuer issuer(fake, "app", 300s);
  GuardAccount(issuer);
  const fs::path lock_file = CredentialFile().string() + ".lock";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SaveLogin(issuer.Grant(/*expired=*/true), std::chrono::system_clock::now() - 1h);
    issuer.Hold();
    auto refresher = Start({"user"}, "refresher");
    ASSERT_TRUE(issuer.WaitHeld(1, 5min)) << refresher->Err();
    // The logout comes while the refresh is in flight. Its start-up finds the expired login too,
    // unless an API key leaves the saved login unread; either way it waits for the refresh, or,
    // where nothing puts the runs in a row, goes ahead (and its own refresh is held as well).
    std::vector<std::string> logout_args{"logout"};
    if (round % 2 == 1) logout_args.insert(logout_args.end(), {"--api-key", "key"});
    auto logout = Start(logout_args, "logout");
    int logout_status = -1;
    bool running = true;
    while ((running = logout->Running(&logout_status)) && !WaitsForLock(lock_file) && !issuer.WaitHeld(2, 0ms)) {
      std::this_thread::sleep_for(2ms);
    }
    issuer.Release();
    if (running) logout_status = logout->Wait();
    EXPECT_EQ(logout_status, 0) << logout->Err();
    EXPECT_EQ(logout->Out(), "Logged out.\n");
    EXPECT_EQ(refresher->Wait(), 0) << refresher->Err();
    ASSERT_FALSE(fs::exists(CredentialFile()));
  }
  fake.ClearJournal();
  Ran after = Uxm({"user"});
  auto requests = fake.Requests(Base::Api, "GET", "/config");
  ASSERT_EQ(requests.size(), 1u) << after.err;
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(issuer.Refused(), 0);
}

TEST_F(SavedLoginAtTheIdentityServer, AServerKeepsItsLoginThroughThreeTokenLifetimes) {
  // Tokens announced for two seconds and accepted two more, so that a call slowed down on a
  // loaded machine still counts.
  fake::TokenIssuer issuer(fake, "app", 2s, 2s);
  GuardAccount(issuer);
  SaveLogin(issuer.Grant(), std::chrono::system_clock::now() + 2s);
  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api)}, env, scratch);
  ASSERT_TRUE(server.Ready());
  for (int calls = 0; issuer.Refreshed() < 3; ++calls) {
    // Without renewals the server's token is turned away long before this bound.
    ASSERT_LT(calls, 20000) << "the login was never renewed";
    e2e::Answer user = Curl({server.Url("/user")});
    ASSERT_EQ(user.status, 200) << "call " << calls << ": " << user.body;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(issuer.Refused(), 0);
  // The renewed login was saved as a command saves it: a command goes on with it.
  Ran user = Uxm({"user"});
  EXPECT_EQ(user.status, 0) << user.err;
  EXPECT_EQ(issuer.Refused(), 0);
}

// `login` against the identity server: the device code, then the token at the first poll.
class LoginAtTheIdentityServer : public SavedLoginAtTheIdentityServer {
 protected:
  LoginAtTheIdentityServer() {
    fake.On(
        Base::Identity, "POST", "/realms/app/protocol/openid-connect/auth/device",
        Answer::Json(200, R"({"device_code":"dc","user_code":"UC-1","verification_uri":"https://id.example/device",)"
                          R"("expires_in":60,"interval":1})"));
    fake.On(Base::Identity, "POST", "/realms/app/protocol/openid-connect/token",
            Answer::Json(200, R"({"access_token":"at-new","refresh_token":"rt-new","expires_in":300})"));
  }
};

// A login whose instructions cannot be written ends at once with the write's reason, and never
// polls for the token.
TEST_F(LoginAtTheIdentityServer, EndsAtOnceWhenItCannotShowItsInstructions) {
  struct Case {
    const char* prelude;
    const char* reason;
  };
  // A full device of the test's own.
  const test_support::DeviceNode full = test_support::MakeDevice(scratch.dir(), "full", test_support::Device::kFull);
  std::vector<Case> cases{{"exec >&-", "Bad file descriptor"}};
  const std::string onto_full = "exec >\"" + full.path.string() + "\"";
  if (full) cases.push_back({onto_full.c_str(), "No space left on device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prelude);
    fake.ClearJournal();
    Ran login = UxmAfter(c.prelude, {"login"});
    EXPECT_EQ(login.status, 1);
    EXPECT_NE(login.err.find(std::string("write standard output: ") + c.reason), std::string::npos) << login.err;
    EXPECT_EQ(fake.Requests(Base::Identity, "POST", "*/auth/device").size(), 1u);
    EXPECT_TRUE(fake.Requests(Base::Identity, "POST", "*/token").empty());
    EXPECT_FALSE(fs::exists(CredentialFile()));
  }
  if (!full) GTEST_SKIP() << "the full device: " << full.why_not;
}

// The saved login is the program's own file: a login replaces it whatever its mode, also for a
// user whom that mode forbids writing it (root may write any file; the run drops to nobody).
TEST_F(LoginAtTheIdentityServer, ReplacesAReadOnlyCredentialsFile) {
  const fs::path folder = scratch.dir() / "own";
  const fs::path file = folder / "credentials.json";
  fs::create_directories(folder);
  std::ofstream(file) << R"({"tenant":"app","access_token":"old","expires_at":"2000-01-01T00:00:00Z"})";
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  std::map<std::string, std::string> vars{{"ZV_CREDENTIALS_FILE", file.string()}};
  std::vector<std::string> args{"login"};
  std::string program = kUxm;
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv to become nobody";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    // The shim goes where nobody can read it: the build folder may be closed to other users.
    const fs::path shim = folder / "reroute_origin.so";
    fs::copy_file(NORVANTA_REROUTE_ORIGIN, shim);
    ASSERT_EQ(::chmod(shim.c_str(), 0755), 0);
    env["LD_PRELOAD"] = test_support::PreloadList(shim.string());
    program = "/usr/bin/setpriv";
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", kUxm, "login"};
  }
  WithService(args);
  std::map<std::string, std::string> all = env;
  all.insert(vars.begin(), vars.end());
  Ran login = RunProgram(program, args, all, scratch);
  EXPECT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("Login successful."), std::string::npos) << login.out;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("\"access_token\": \"at-new\""), std::string::npos) << text.str();
}

}  // namespace
}  // namespace norvanta::e2e::saved_login
