// The login and logout commands against the fake identity server: the device flow, the saved
// credential and the desktop opener (a script standing in for it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/command/parser.hpp"
#include "cli/command_tree.hpp"
#include "cli/commands/login.hpp"
#include "cli/startup.hpp"
#include "fake/fake_service.hpp"
#include "platform/credentials/credential.hpp"

namespace norvanta::cli {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using fake::Base;
using Json = nlohmann::json;
using Vars = std::map<std::string, std::string, std::less<>>;

// Both paths carry the realm "acme", which is the DefaultTenant set in SetUp. If one changes
// without the other, the login asks for a path that has no scripted answer.
constexpr char kDevicePath[] = "/realms/acme/protocol/openid-connect/auth/device";
constexpr char kTokenPath[] = "/realms/acme/protocol/openid-connect/token";

// A file that is missing or cannot be opened gives an empty string, not an error, and AwaitFile
// relies on that to mean "not there yet".
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits up to two seconds for a file to have content.
std::string AwaitFile(const fs::path& p) {
  // 200 tries with 10 ms of sleep after each make the two seconds. On a timeout the caller gets an
  // empty string, so its comparison fails and the test does not hang.
  for (int i = 0; i < 200; ++i) {
    std::string text = Slurp(p);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// Gives a test its own home folder, a PATH folder holding the fake opener, and settings that point
// at the fake identity server. A test scripts the server's answers, calls Run, and then looks at
// the printed text, the opener's file, the credential file and the requests the server received.
class LoginCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name depends on the process id alone, so tests run in one process share it, and
    // an aborted run with the same id may have left files there.
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "home");
    // The opener: writes its arguments, one a line, to a file.
    const fs::path opener = dir / "bin" / "xdg-open";
    // The script writes under a temporary name and then renames it, so AwaitFile cannot read a
    // half-written list. One line per argument means that a link split at a space would show up as
    // two lines. The unnamed stream is closed at the end of the statement, before the script can
    // be run.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "opened.tmp").string() << "\"\nmv \""
                          << (dir / "opened.tmp").string() << "\" \"" << (dir / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    settings.ActiveConfig.KeycloakURL = fake.Url(Base::Identity);
    settings.ActiveConfig.KeycloakCLIClientID = "norvanta-cli";
    settings.ActiveConfig.DefaultTenant = "acme";
    settings.ActiveConfig.ApiURL = "http://127.0.0.1:9/api";
  }
  void TearDown() override { fs::remove_all(dir); }

  // HOME decides where the credential is saved, PATH holds just the folder with the fake opener,
  // and DISPLAY signals a desktop. Tests take a copy and remove or replace one of these to switch
  // that part off.
  Vars Env() const { return {{"HOME", (dir / "home").string()}, {"PATH", (dir / "bin").string()}, {"DISPLAY", ":0"}}; }

  // Builds a fresh command tree for this run, so changes a test makes to settings beforehand take
  // effect. The out and err streams are not emptied here: text from successive runs adds up until
  // a test clears it.
  Status Run(const Args& args, const Vars& env) {
    auto root = NewRootCommand(settings);
    Status added = AddCommands(*root, settings, Environment(env));
    if (!added) return added;
    Parser parser(*root);
    return parser.Execute(Context(), args, out, err);
  }

  // Has to match the place where login saves. Were the two to drift apart, the checks that no file
  // exists would pass without proving anything.
  fs::path CredentialFile() const { return dir / "home" / ".norvanta" / "credentials.json"; }

  void ServeDeviceCode(const Json& answer) {
    fake.On(Base::Identity, "POST", kDevicePath, Answer::Json(200, answer.dump()));
  }

  fs::path dir = fs::temp_directory_path() / ("uxm-login-" + std::to_string(::getpid()));
  fake::FakeService fake{{Base::Identity}};
  RunSettings settings;
  std::ostringstream out, err;
};

TEST_F(LoginCommand, SavesTheGrantedTokensForThisApiAndOpensTheLink) {
  const std::string link = "http://127.0.0.1:1/device?user_code=WDJB-MJHT";
  // The complete link already contains the user code, so the expected output further down has no
  // separate line for entering it. The one-second interval keeps the polling wait short.
  ServeDeviceCode({{"device_code", "dev-1"},
                   {"user_code", "WDJB-MJHT"},
                   {"verification_uri", "http://127.0.0.1:1/device"},
                   {"verification_uri_complete", link},
                   {"expires_in", 60},
                   {"interval", 1}});
  fake.On(Base::Identity, "POST", kTokenPath,
          Answer::Json(200, R"({"access_token":"access-1","refresh_token":"refresh-1","expires_in":300,)"
                            R"("token_type":"Bearer"})"));
  const auto before = std::chrono::system_clock::now();
  Status s = Run({"login"}, Env());
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(out.str(), "Open the following URL in your browser to log in:\n\n  " + link +
                           "\n\nWaiting for authentication...\nLogin successful.\n");
  // The opener runs as a process of its own and may finish after Run has returned, so its file is
  // awaited, not read at once.
  EXPECT_EQ(AwaitFile(dir / "opened"), link + "\n");

  auto device = fake.Requests(Base::Identity, "POST", kDevicePath);
  ASSERT_EQ(device.size(), 1u);
  EXPECT_NE(device[0].body.find("client_id=norvanta-cli"), std::string::npos) << device[0].body;
  auto token = fake.Requests(Base::Identity, "POST", kTokenPath);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_NE(token[0].body.find("device_code=dev-1"), std::string::npos) << token[0].body;

  struct stat st{};
  ASSERT_EQ(::stat(CredentialFile().c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. 0600 means that the owner alone
  // can read or write the stored tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto saved = credentials::LoadCredential(CredentialFile().string());
  // There are two layers to check: whether loading worked, and whether it found a credential. Both
  // must hold before the double dereference below.
  ASSERT_TRUE(saved && saved->has_value());
  const credentials::Credential& c = **saved;
  EXPECT_EQ(c.Tenant, "acme");
  EXPECT_EQ(c.ClientID, "norvanta-cli");
  EXPECT_EQ(c.KeycloakURL, fake.Url(Base::Identity));
  EXPECT_EQ(c.AccessToken, "access-1");
  EXPECT_EQ(c.RefreshToken, "refresh-1");
  EXPECT_EQ(c.ApiURL, "http://127.0.0.1:9/api");
  // The server granted 300 seconds. The exact moment it was counted from is unknown, so the expiry
  // is bracketed between the time before the run plus 300 and the present time plus 300.
  EXPECT_GE(c.ExpiresAt, before + std::chrono::seconds(300));
  EXPECT_LE(c.ExpiresAt, std::chrono::system_clock::now() + std::chrono::seconds(300));

  // A later run of the same environment sends the token; one against another API does not.
  RunSettings later;
  // Copying ActiveConfig alone leaves the rest of the settings at their defaults, so the header
  // and tenant checked below must come from the stored credential.
  later.ActiveConfig = settings.ActiveConfig;
  applyStoredCredentials(Context(), later, Environment(Env()));
  EXPECT_EQ(later.AuthHeader, "Bearer access-1");
  EXPECT_EQ(later.Tenant, "acme");
  RunSettings elsewhere;
  elsewhere.ActiveConfig = settings.ActiveConfig;
  elsewhere.ActiveConfig.ApiURL = "http://127.0.0.2:9/api";
  applyStoredCredentials(Context(), elsewhere, Environment(Env()));
  EXPECT_EQ(elsewhere.AuthHeader, "");

  // logout removes the file; a second logout still succeeds.
  out.str("");
  ASSERT_TRUE(Run({"logout"}, Env()));
  EXPECT_FALSE(fs::exists(CredentialFile()));
  ASSERT_TRUE(Run({"logout"}, Env()));
  EXPECT_EQ(out.str(), "Logged out.\nLogged out.\n");
}

TEST_F(LoginCommand, FailuresSaveNothing) {
  // The set function spoils one setting for its case, and reaches_server tells whether the fake
  // should have received a request by the time the login fails.
  struct Case {
    const char* name;
    std::function<void(RunSettings&)> set;
    std::string error;
    bool reaches_server;
  } cases[] = {
      {"no tenant", [](RunSettings& s) { s.ActiveConfig.DefaultTenant.clear(); },
       "tenant is required: use --tenant or ZV_TENANT", false},
      {"no client id", [](RunSettings& s) { s.ActiveConfig.KeycloakCLIClientID.clear(); },
       "no Keycloak client ID configured: use --client-id or set KeycloakCLIClientID for this environment", false},
      {"no identity server", [](RunSettings& s) { s.ActiveConfig.KeycloakURL.clear(); },
       "no Keycloak URL configured for this environment: use --env to select one", false},
      {"device code refused", [](RunSettings&) {},
       "failed to start device login: device authorization request failed (status 400): {\"error\":\"invalid_client\"}",
       true},
  };
  fake.On(Base::Identity, "POST", kDevicePath, Answer::Json(400, R"({"error":"invalid_client"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the previous case, so that an empty journal speaks for this case
    // alone.
    fake.ClearJournal();
    const RunSettings kept = settings;
    c.set(settings);
    Status s = Run({"login"}, Env());
    // Restored before the assertions, so the next case starts from complete settings with just its
    // own change.
    settings = kept;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_EQ(fake.Journal().empty(), !c.reaches_server);
  }
  EXPECT_FALSE(fs::exists(CredentialFile()));
}

TEST_F(LoginCommand, ASignInNeverCompletedEndsWhenTheCodeExpires) {
  // The code lives one second but the polling interval is five, so the deadline falls before a
  // second poll would be due. With no complete link in the answer, the output must show the plain
  // address and the code on a line of its own.
  ServeDeviceCode({{"device_code", "dev-2"},
                   {"user_code", "ABCD-EFGH"},
                   {"verification_uri", "http://127.0.0.1:1/device"},
                   {"expires_in", 1},
                   {"interval", 5}});
  fake.On(Base::Identity, "POST", kTokenPath, Answer::Json(400, R"({"error":"authorization_pending"})"));
  Vars env = Env();
  env.erase("DISPLAY");  // no desktop: the link is only printed
  Status s = Run({"login"}, env);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "login failed: context deadline exceeded");
  EXPECT_EQ(out.str(),
            "Open the following URL in your browser to log in:\n\n  http://127.0.0.1:1/device\n  Enter code: "
            "ABCD-EFGH\n\nWaiting for authentication...\n");
  EXPECT_FALSE(fs::exists(dir / "opened"));
  EXPECT_FALSE(fs::exists(CredentialFile()));
}

TEST_F(LoginCommand, TheOpenerGetsOnlyWebLinksAsOneArgumentWithoutAShell) {
  Vars no_desktop = Env();
  no_desktop.erase("DISPLAY");
  // Built from the environment without DISPLAY, so this case shows that WAYLAND_DISPLAY by itself
  // counts as a desktop.
  Vars wayland = no_desktop;
  wayland["WAYLAND_DISPLAY"] = "wayland-0";
  Vars no_opener = Env();
  no_opener["PATH"] = (dir / "home").string();
  // The first link contains a space and a semicolon: arriving as a single line in the opener's
  // file, it was passed whole, as one argument.
  struct Case {
    const char* name;
    std::string url;
    Vars env;
    bool opened;
  } cases[] = {
      {"http link", "http://id.example/device?code=A B;touch x", Env(), true},
      {"https link on wayland", "https://id.example/device", wayland, true},
      {"file link", "file:///etc/passwd", Env(), false},
      {"option-like text", "--help", Env(), false},
      {"no desktop", "https://id.example/device", no_desktop, false},
      {"no opener on PATH", "https://id.example/device", no_opener, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "opened");
    int pid = tryOpenBrowser(c.url, Environment(c.env));
    EXPECT_EQ(pid > 0, c.opened);
    if (c.opened) {
      EXPECT_EQ(AwaitFile(dir / "opened"), c.url + "\n");
    } else {
      // Absence cannot be awaited, so an opener started by mistake gets 50 ms to write its file
      // before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(fs::exists(dir / "opened"));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace
}  // namespace norvanta::cli
