/*
 * Runs the credentials operations (save, load, delete, renew) against real files in a scratch
 * directory made anew for each fixture test. The fixture points path_ at a file there, and tests
 * that need another place reassign path_ before calling Save, which reads it at the time of the
 * call. The renewal fixture adds a fake identity service, whose handler also plays the other
 * program that changes the file during a refresh. Most times derive from one fixed instant, and
 * renewal is handed a clock that returns it, so expiry does not hang on the real date. The last
 * test touches no file and checks only log text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fake/fake_service.hpp"
#include "platform/credentials/credential.hpp"
#include "platform/credentials/device_login.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "support/scratch_device.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before Apply runs, because the text getenv points to may
  // change once the variable is set. The name is kept as a bare pointer and must outlive the
  // object, as a string literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Used for both setting and restoring, so a variable that was unset before is unset again and
  // not left behind as an empty string.
  void Apply(const std::optional<std::string>& v) {
    if (v) {
      setenv(name_, v->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    // The C library keeps its own copy of the zone rules; without this call a changed TZ might not
    // reach later local time conversions, on entry or after the restore.
    if (std::string(name_) == "TZ") tzset();
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, so a
// check that some text is absent means something only after the save before it was asserted.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file with st_mode 0100600 gives 0600. A failed stat records a test failure and gives 0 from the
// zeroed struct.
unsigned Mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory_iterator promises no order; callers compare against lists written in
// sorted order. Entries of subdirectories are not included.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

credentials::TimePoint At(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return credentials::TimePoint(std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos));
}

// 2024-05-01T10:30:45Z
constexpr std::int64_t kMay1 = 1714559445;

class CredentialFileTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name into the array, which therefore cannot be a string literal, and
  // creates the directory with mode 0700. If it fails, the test body does not run.
  void SetUp() override {
    char tmpl[] = "/tmp/f3-credentials-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only the name is set here; no file exists until a test writes one.
    path_ = (dir_ / "credentials.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The defaults let a test vary just the field it is about. This overload is given no API
  // address, which the api_url test relies on.
  Status Save(const std::string& access = "access-1", credentials::TimePoint expires = At(kMay1)) {
    return credentials::SaveCredential(path_, "acme", "uxm-cli", "https://id.example/auth", access, "refresh-1",
                                       expires);
  }

  fs::path dir_;
  std::string path_;  // the credentials file the operations are given
};

TEST_F(CredentialFileTest, SaveCreatesMissingDirectoriesPrivatelyAndTheFileOwnerOnly) {
  // Neither a nor b exists yet, so the save has to create two levels, and the mode of each is
  // checked.
  fs::path file = dir_ / "a" / "b" / "creds.json";
  path_ = file.string();
  mode_t old = ::umask(0);  // the modes must not come from a permissive umask
  // The result is held back so that the umask is restored before an assertion can leave the test.
  // The mask belongs to the whole process, and later tests would otherwise run with it at 0.
  Status saved = Save();
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(Mode(dir_ / "a"), 0700u);
  EXPECT_EQ(Mode(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(Mode(file), 0600u);
  // Beside the file only its lock, which is never removed.
  EXPECT_EQ(Names(dir_ / "a" / "b"), (std::vector<std::string>{"creds.json", "creds.json.lock"}));
}

TEST_F(CredentialFileTest, FileHoldsTheKeysInOrderIndentedWithoutTrailingLineBreak) {
  struct Case {
    const char* tz;
    credentials::TimePoint expires;
    const char* text;
  };
  // The expiry is written in local time with its offset, or Z for UTC, and the fraction loses its
  // trailing zeros: 500000000 ns becomes .5. In a POSIX TZ the sign is reversed, so EST5 is five
  // hours behind UTC and 10:30:45Z becomes 05:30:45-05:00. CET-1CEST is on summer time in May,
  // hence 12:30:45+02:00.
  const Case cases[] = {
      {"UTC0", At(kMay1), "2024-05-01T10:30:45Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(kMay1), "2024-05-01T12:30:45+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(kMay1, 500000000), "2024-05-01T12:30:45.5+02:00"},
      {"EST5", At(kMay1, 123456789), "2024-05-01T05:30:45.123456789-05:00"},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so each case starts from the original zone.
    ScopedEnv tz("TZ", c.tz);
    ASSERT_TRUE(credentials::SaveCredential(path_, "acme", "uxm-cli", "https://id.example/auth?a=1&b=<2>", "at", "",
                                            c.expires));
    EXPECT_EQ(ReadFile(dir_ / "credentials.json"),
              std::string("{\n"
                          "  \"tenant\": \"acme\",\n"
                          "  \"client_id\": \"uxm-cli\",\n"
                          "  \"keycloak_url\": \"https://id.example/auth?a=1\\u0026b=\\u003c2\\u003e\",\n"
                          "  \"access_token\": \"at\",\n"
                          "  \"refresh_token\": \"\",\n"
                          "  \"expires_at\": \"") +
                  c.text + "\"\n}")
        << c.tz;
  }
}

TEST_F(CredentialFileTest, SavedCredentialReadsBackWithTheSameValues) {
  // A zone away from UTC together with a nine-digit fraction makes a lost offset or rounded
  // nanoseconds show up as a different time.
  ScopedEnv tz("TZ", "EST5");
  ASSERT_TRUE(Save("access-1", At(kMay1, 987654321)));
  // Loading has three outcomes: an error, success with an empty optional when there is no file,
  // and success with a credential. This is why the tests check twice and then dereference twice.
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, (credentials::Credential{"acme", "uxm-cli", "https://id.example/auth", "access-1", "refresh-1",
                                               At(kMay1, 987654321), ""}));
}

TEST_F(CredentialFileTest, TheAPIOfTheLoginIsKeptWhenKnownAndLeftOutOtherwise) {
  credentials::Credential c{"acme", "uxm-cli", "https://id.example", "at", "rt", At(kMay1), "https://api.example"};
  ASSERT_TRUE(credentials::SaveCredential(path_, c));
  EXPECT_NE(ReadFile(dir_ / "credentials.json").find("\"api_url\": \"https://api.example\""), std::string::npos);
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, c);
  // The second save writes a whole new file and merges nothing from the old one, so the api_url of
  // the first login must be gone.
  ASSERT_TRUE(Save());
  EXPECT_EQ(ReadFile(dir_ / "credentials.json").find("api_url"), std::string::npos);
  auto older = credentials::LoadCredential(path_);
  ASSERT_TRUE(older && older->has_value());
  EXPECT_EQ((*older)->ApiURL, "");
}

TEST_F(CredentialFileTest, SaveReplacesAnOldFileAndDropsItsLooserMode) {
  fs::path file = dir_ / "credentials.json";
  path_ = file.string();
  // The old text is longer than the new one, so writing over it without truncating would leave a
  // tail that the search for "old" finds. The stream is a temporary and is closed at the end of
  // the statement, before the chmod and the save.
  std::ofstream(file)
      << "{\"tenant\": \"old\", \"access_token\": \"old-token-with-a-much-longer-text-than-the-new-one\"}";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(Save());
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(dir_), 0700u);  // made by mkdtemp; an existing directory is left as it is
  EXPECT_EQ(ReadFile(file).find("old"), std::string::npos);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->Tenant, "acme");
}

TEST_F(CredentialFileTest, FailedSavesLeaveTheOldFileAndNoTemporary) {
  fs::path file = dir_ / "credentials.json";
  path_ = file.string();
  ASSERT_TRUE(Save("first"));
  const std::string before = ReadFile(file);

  // A login without an access token must never become the saved (empty) bearer.
  auto refused = Save("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReadFile(file), before);

  // A folder in the file's place is refused, and nothing is left beside it.
  fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inside");
  path_ = blocked.string();
  ASSERT_FALSE(Save());
  // There is no blocked.lock in the list, so the folder is refused before a lock is made for it.
  // The one lock present comes from the first save.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"blocked", "credentials.json", "credentials.json.lock"}));
}

TEST_F(CredentialFileTest, DefaultPathIsUnderTheHomeDirectory) {
  // The first argument is the file the user chose, empty when there is none, and the second is the
  // home directory.
  auto p = credentials::credentialsPath("", dir_.string());
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (dir_ / ".norvanta" / "credentials.json").string());
  // A file the user chose wins over the home directory.
  EXPECT_EQ(credentials::credentialsPath("/elsewhere/creds.json", dir_.string()).value_or(""), "/elsewhere/creds.json");
  path_ = *p;
  ASSERT_TRUE(Save());
  EXPECT_EQ(Mode(dir_ / ".norvanta"), 0700u);
  EXPECT_EQ(Mode(dir_ / ".norvanta" / "credentials.json"), 0600u);
  ASSERT_TRUE(credentials::DeleteCredential(path_));
  EXPECT_FALSE(fs::exists(dir_ / ".norvanta" / "credentials.json"));
}

TEST_F(CredentialFileTest, UnknownHomeFailsThePathAndAnEmptyPathEveryFileOperation) {
  // With neither a chosen file nor a home directory the result is an error, not a path relative to
  // the working directory.
  EXPECT_FALSE(credentials::credentialsPath("", ""));
  path_ = "";  // what a caller holds that went on without a path
  EXPECT_FALSE(credentials::LoadCredential(path_));
  EXPECT_FALSE(Save());
  EXPECT_FALSE(credentials::DeleteCredential(path_));
}

TEST_F(CredentialFileTest, MissingFileIsNoCredentialAndNoError) {
  // The parent directory is missing as well, which must count as no login just like a missing
  // file. Deleting what is not there succeeds, so a logout can be repeated.
  path_ = (dir_ / "none" / "credentials.json").string();
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(credentials::DeleteCredential(path_));
}

TEST_F(CredentialFileTest, LoadReadsKeysWithoutRegardToCaseAndRejectsBadFiles) {
  fs::path file = dir_ / "credentials.json";
  path_ = file.string();
  // Besides the mixed case, this file has an unknown key holding an array and lacks several known
  // keys; neither makes the load fail.
  std::ofstream(file)
      << R"({"Tenant": "acme", "ACCESS_TOKEN": "at", "extra": [1], "expires_at": "2024-05-01T10:30:45Z"})";
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->Tenant, "acme");
  EXPECT_EQ((*loaded)->AccessToken, "at");
  EXPECT_EQ((*loaded)->ExpiresAt, At(kMay1));

  // In turn: JSON that breaks off, an expiry that is no timestamp, a number where a string
  // belongs, and an array where the object belongs.
  for (const char* bad : {"{\"tenant\": ", "{\"expires_at\": \"tomorrow\"}", "{\"tenant\": 7}", "[]"}) {
    std::ofstream(file, std::ios::trunc) << bad;
    EXPECT_FALSE(credentials::LoadCredential(path_)) << bad;
  }
}

// The zero time of an expiry that was never set reads as the zero time (an expired login, to be
// refreshed), without overflowing on the way, and is written back as it was.
TEST_F(CredentialFileTest, TheZeroExpiryReadsAndWritesAsTheZeroTime) {
  fs::path file = dir_ / "credentials.json";
  path_ = file.string();
  std::ofstream(file) << R"({"tenant": "acme", "access_token": "at", "expires_at": "0001-01-01T00:00:00Z"})";
  auto loaded = credentials::LoadCredential(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_TRUE(loaded->has_value());
  // A signed 64-bit count of nanoseconds from 1970 reaches back only to 1677, so year 1 is
  // represented by the smallest TimePoint. That sorts before every other time and so counts as
  // expired.
  EXPECT_EQ((*loaded)->ExpiresAt, credentials::TimePoint::min());
  EXPECT_LT((*loaded)->ExpiresAt, At(kMay1));
  ASSERT_TRUE(credentials::SaveCredential(path_, **loaded));
  // No TZ is set in this test, so the Z form is expected whatever zone the machine is in.
  EXPECT_NE(ReadFile(file).find(R"("expires_at": "0001-01-01T00:00:00Z")"), std::string::npos) << ReadFile(file);
}

// A path that names no regular file is refused by every operation, without waiting on a pipe
// or reading without end, and is left as it is, with no lock made beside it; so is a file beyond
// the bound. The device is one of the test's own (the machine's /dev is never touched).
TEST_F(CredentialFileTest, WhatIsNoRegularFileOrTooLargeIsRefused) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const fs::path large = dir_ / "large.json";
  // The value alone has the maximum length, and the 14 bytes of JSON around it push the file over
  // the bound. The text is well formed, so only its size can be the reason for the refusal.
  std::ofstream(large) << "{\"tenant\": \"" << std::string(credentials::kMaxCredentialBytes, 'a') << "\"}";
  // Where the device cannot be made, the result tests false and why_not tells the reason; its case
  // is then left out while the others still run.
  const test_support::DeviceNode zero = test_support::MakeDevice(dir_, "zero", test_support::Device::kZero);
  struct Case {
    fs::path path;
    std::string message;
  };
  std::vector<Case> cases{
      {fifo, "is not a regular file"}, {folder, "is not a regular file"}, {large, "is larger than 1 MiB"}};
  if (zero) cases.push_back({zero.path, "is not a regular file"});
  // Taken after all the entries are made and before any operation, so an equal listing later shows
  // that nothing was added or removed.
  const std::vector<std::string> names = Names(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    path_ = c.path.string();
    auto loaded = credentials::LoadCredential(path_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Text(), "credentials file " + path_ + " " + c.message);
    // The large file is a regular one, so the refusals expected below do not apply to it.
    if (c.path == large) continue;
    const std::string refused = "credentials file " + path_ + " is not a regular file";
    Status saved = Save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), refused);
    Status deleted = credentials::DeleteCredential(path_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().Text(), refused);
    auto renewed = credentials::RenewCredential(Context(), path_, 10s, [] { return At(kMay1); });
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().Text(), refused);
    EXPECT_TRUE(fs::exists(c.path));
    EXPECT_EQ(Names(dir_), names) << "a lock or a file was made beside it";
  }
  if (zero) {
    EXPECT_TRUE(fs::is_character_file(zero.path));
  } else {
    // Reached only after the other cases have run; a failure recorded in them still makes the test
    // fail and not count as skipped.
    GTEST_SKIP() << "the device case: " << zero.why_not;
  }
}

// The lock beside the credentials file is a regular file: a device or a pipe in its place is
// neither locked nor used, and the operations that need the lock fail with the reason.
TEST_F(CredentialFileTest, ALockThatIsNoRegularFileIsRefused) {
  // Nothing exists at path_ itself, so the refusal can come only from the lock, and the last check
  // shows that no credentials were written without it.
  ASSERT_EQ(::mkfifo((path_ + ".lock").c_str(), 0600), 0);
  Status saved = Save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), "lock " + path_ + ".lock: not a regular file");
  EXPECT_FALSE(fs::exists(path_));
}

// Renewing reads the file again under the login's lock, since the run before may have renewed
// the login, removed it, or changed it while the refresh was under way.
class CredentialRenewal : public CredentialFileTest {
 protected:
  // The realm in this path is the tenant that SaveLogin stores; the two must agree for a refresh
  // to reach the handler.
  static constexpr char kTokenPath[] = "/realms/acme/protocol/openid-connect/token";

  // An assertion in a helper leaves only the helper, so the calling test carries on after a failed
  // save.
  void SaveLogin(const std::string& access, credentials::TimePoint expires) {
    ASSERT_TRUE(credentials::SaveCredential(path_, "acme", "uxm-cli", fake.Url(fake::Base::Identity), access,
                                            "refresh-1", expires));
  }
  // The clock stands at kMay1 and the margin is 10 seconds: the tests expect a login expiring at
  // kMay1 + 10s to be refreshed and one at kMay1 + 11s to be left alone.
  Result<credentials::Renewal> Renew() {
    return credentials::RenewCredential(Context(), path_, 10s, [] { return At(kMay1); });
  }

  fake::FakeService fake{{fake::Base::Identity}};
};

TEST_F(CredentialRenewal, ALoginValidBeyondTheMarginOrGoneIsGivenAsItIs) {
  SaveLogin("renewed-by-another-run", At(kMay1) + 11s);
  auto renewal = Renew();
  ASSERT_TRUE(renewal) << renewal.error().Text();
  ASSERT_TRUE(renewal->login.has_value());
  EXPECT_EQ(renewal->login->AccessToken, "renewed-by-another-run");
  EXPECT_FALSE(renewal->refreshed);

  ASSERT_TRUE(credentials::DeleteCredential(path_));
  renewal = Renew();
  ASSERT_TRUE(renewal) << renewal.error().Text();
  EXPECT_FALSE(renewal->login.has_value());
  EXPECT_FALSE(fs::exists(path_));
  // Covers both renewals above: neither the valid login nor the missing one may cause a request to
  // the identity service.
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(CredentialRenewal, ARefreshedLoginIsSavedOnlyOverTheLoginItRefreshed) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // what another program does while the refresh is under way
    std::string saved;                // the file's access token afterwards, "" when none
  };
  const Case cases[] = {
      {"nothing", [] {}, "access-2"},
      {"logout", [this] { fs::remove(path_); }, ""},
      {"login", [this] { std::ofstream(path_, std::ios::trunc) << R"({"access_token": "other-login"})"; },
       "other-login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each turn, since the case before may have removed or replaced the file.
    SaveLogin("access-1", At(kMay1) + 10s);  // within the margin: due
    // The change is made inside the handler, so it falls after the login was read and before the
    // answer arrives. It takes no lock, so the renewal can notice it only by looking at the file
    // again.
    fake.On(fake::Base::Identity, "POST", kTokenPath, [&c](const fake::Request&) {
      c.meanwhile();
      return fake::Answer::Json(200, R"({"access_token":"access-2","expires_in":300})");
    });
    auto renewal = Renew();
    ASSERT_TRUE(renewal) << renewal.error().Text();
    ASSERT_TRUE(renewal->login.has_value());
    EXPECT_TRUE(renewal->refreshed);
    EXPECT_EQ(renewal->login->AccessToken, "access-2");  // the run itself may use it
    // The answer carries no refresh token, so the old one is kept. The expiry is the clock's time
    // plus expires_in, here kMay1 + 300s.
    EXPECT_EQ(renewal->login->RefreshToken, "refresh-1");
    EXPECT_EQ(renewal->login->ExpiresAt, At(kMay1) + 300s);
    // unsaved is set in the logout and login cases, where the file no longer holds the login that
    // was refreshed. The logout case must also not bring the file back.
    EXPECT_EQ(static_cast<bool>(renewal->unsaved), c.saved != "access-2");
    EXPECT_EQ(fs::exists(path_), !c.saved.empty());
    if (!c.saved.empty()) {
      EXPECT_NE(ReadFile(path_).find(c.saved), std::string::npos) << ReadFile(path_);
    }
  }
}

TEST(CredentialLogValue, ShowsTokensOnlyAsPresentOrAbsent) {
  std::ostringstream out;
  logs::Logger logger(logs::NewTextHandler(out, logs::HandlerOptions{logs::Level::Debug, nullptr}));
  credentials::Credential c{"acme", "uxm-cli", "https://id.example", "secret-access", "", At(kMay1), ""};
  logger.Info(Context(), "loaded", {{"credential", c}});
  EXPECT_EQ(out.str().find("secret-access"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("access_token=true"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("refresh_token=false"), std::string::npos) << out.str();

  credentials::TokenResponse t{"secret-access", "secret-refresh", 300, "Bearer", ""};
  logger.Info(Context(), "granted", {{"token", t}});
  // The stream still holds the first line, so this search covers both records, and the shared
  // prefix covers both tokens.
  EXPECT_EQ(out.str().find("secret-"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("token.refresh_token=true"), std::string::npos) << out.str();
}

}  // namespace
