/*
 * Runs the device login against a fake identity server: the PKCE pair, the request for a device
 * code, the polling for a token, and the later refresh of a saved credential. The fixture's server
 * keeps the challenge of the latest device request and checks it against the verifier sent with
 * each token request, so a normal login must ask for the device code first. Its token answers come
 * from a script that each test sets. Polling waits on a fake clock, which lets the tests check
 * gaps of many seconds without spending them. The handlers and the tests share the script, the
 * challenge and the recorded times under one mutex.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/api/calls.hpp"
#include "platform/credentials/credential.hpp"
#include "platform/credentials/device_login.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using fake::Answer;
using fake::Base;

namespace {

// Computes the challenge independently of the code under test: SHA-256, then base64 in its
// URL-safe form without padding. The 32 digest bytes encode to 44 characters, the last of them
// "=", which leaves 43.
std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // EVP_EncodeBlock writes 44 characters and a terminating zero, so 64 bytes are enough.
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // URL-safe base64 uses "-" and "_" where the standard alphabet has "+" and "/".
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// 43 characters is the unpadded base64 length of 32 bytes, which fits both a SHA-256 challenge and
// a verifier made from 32 bytes.
bool UrlSafe43(const std::string& s) {
  if (s.size() != 43) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// Splits a form body into decoded names and values. A part without "=" is dropped, and when a name
// repeats, the last value wins.
std::map<std::string, std::string> ParseForm(const std::string& body) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        // The two characters after "%" are read as hexadecimal, so "%3A" becomes ":". A "%" with
        // fewer than two characters after it is kept as it stands.
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> form;
  size_t start = 0;
  // The last part has no "&" after it: its end is the body's size, and the next start lies one
  // past that, which ends the loop. An empty body passes once with an empty part and gives an
  // empty form.
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view pair(body.data() + start, end - start);
    size_t eq = pair.find('=');
    // Decoding comes after the split, so an encoded "&" or "=" inside a value cannot be taken for
    // a separator.
    if (eq != std::string_view::npos) form[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    start = end + 1;
  }
  return form;
}

// Polling sleeps on this clock: time moves on only when the code under test waits.
class FakeClock final : public credentials::Sleeper {
 public:
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) const override {
    // An ended context fails the wait and leaves the clock where it was, so a wait that did not
    // take place adds no time.
    if (Err e = ctx.Error()) return Fail(e);
    now_ += d.count();
    return {};
  }
  std::chrono::nanoseconds Now() const { return std::chrono::nanoseconds(now_.load()); }

 private:
  // Mutable because Sleep is const in the interface, and atomic because the server's token handler
  // reads the time through Now while the polling code advances it.
  mutable std::atomic<std::int64_t> now_{0};
};

// Both paths combine the "/kc" suffix of base_ with the tenant "acme", which takes the place of
// the realm. A test that uses another tenant would miss these handlers.
constexpr const char* kDevicePath = "/kc/realms/acme/protocol/openid-connect/auth/device";
constexpr const char* kTokenPath = "/kc/realms/acme/protocol/openid-connect/token";

// The identity server: hands out device codes and checks every token request's PKCE verifier
// against the challenge of the device request, noting when (on the fake clock) it came.
class DeviceLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = service_.Url(Base::Identity) + "/kc";
    service_.On(Base::Identity, "POST", kDevicePath, [this](const fake::Request& r) {
      auto form = ParseForm(r.body);
      std::lock_guard lock(mu_);
      // Each device request overwrites the challenge, so only the verifier of the latest one is
      // accepted.
      challenge_ = form["code_challenge"];
      return Answer::Json(200, device_answer_);
    });
    service_.On(Base::Identity, "POST", kTokenPath, [this](const fake::Request& r) {
      auto form = ParseForm(r.body);
      std::lock_guard lock(mu_);
      // The time is noted before the verifier is checked, so refused requests are recorded too.
      token_times_.push_back(clock_.Now());
      // A refresh has no verifier and is exempt. A refusal here returns before the script is
      // touched, so it uses up none of the scripted answers.
      if (form["grant_type"] != "refresh_token" && S256(form["code_verifier"]) != challenge_) {
        return Answer::Json(400, R"({"error":"invalid_grant"})");
      }
      // Once the script runs out, its last answer repeats: with three answers, the fifth request
      // still gets the third. The script needs at least one entry.
      Answer a = token_answers_.at(std::min(next_token_, token_answers_.size() - 1));
      ++next_token_;
      return a;
    });
  }

  // Starts the script from its first answer. The recorded token times are kept, so a test that
  // measures gaps has to clear them itself.
  void ScriptTokens(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    token_answers_ = std::move(answers);
    next_token_ = 0;
  }

  // The gaps between the start and each token request, on the fake clock.
  std::vector<std::chrono::seconds> Gaps() {
    std::lock_guard lock(mu_);
    std::vector<std::chrono::seconds> gaps;
    // The first gap is counted from the clock's zero, not from the start of a login. A test that
    // runs several logins on the same clock has to subtract its own starting time.
    std::chrono::nanoseconds last{0};
    for (auto t : token_times_) {
      gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - last));
      last = t;
    }
    return gaps;
  }

  // Goes through both steps of a login with the matching verifier, so a failure after the device
  // request comes from the scripted answer and not from the PKCE check.
  Result<credentials::TokenResponse> Login(std::int64_t interval) {
    auto device = credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli");
    if (!device) return Fail(device.error());
    return credentials::PollForToken(Context(), base_, "acme", "uxm-cli", interval, device->Response.DeviceCode,
                                     device->CodeVerifier, clock_);
  }

  static Answer Pending() { return Answer::Json(400, R"({"error":"authorization_pending"})"); }
  static Answer Granted() {
    return Answer::Json(200,
                        R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":300,"token_type":"Bearer"})");
  }

  fake::FakeService service_{{Base::Identity}};
  std::string base_;
  FakeClock clock_;
  std::mutex mu_;
  // The answer leaves out "interval" and adds a member the client does not know, so both the
  // default interval and the tolerance for extra members are tested.
  std::string device_answer_ =
      R"({"device_code":"dc-1","user_code":"ABCD-EFGH","verification_uri":"https://id.example/device",)"
      R"("verification_uri_complete":"https://id.example/device?user_code=ABCD-EFGH","expires_in":600,"unknown":true})";
  std::string challenge_;
  std::vector<Answer> token_answers_{Granted()};
  size_t next_token_ = 0;
  std::vector<std::chrono::nanoseconds> token_times_;
};

TEST(Pkce, VerifierAndChallengeAreUrlSafeAndTheChallengeIsItsS256) {
  auto a = credentials::generatePKCE();
  auto b = credentials::generatePKCE();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(UrlSafe43(a->Verifier)) << a->Verifier;
  EXPECT_TRUE(UrlSafe43(a->Challenge)) << a->Challenge;
  EXPECT_EQ(a->Challenge, S256(a->Verifier));
  // A verifier must be fresh for every login, since a repeated one would no longer tie a token
  // request to its own device request.
  EXPECT_NE(a->Verifier, b->Verifier);
}

TEST_F(DeviceLoginTest, DeviceLoginSendsThePkceFormsAndGetsTheToken) {
  // Two pending answers make the client ask three times, which together with the device request
  // gives the four requests counted below.
  ScriptTokens({Pending(), Pending(), Granted()});
  auto device = credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli");
  ASSERT_TRUE(device) << device.error().Text();
  EXPECT_EQ(device->Response.DeviceCode, "dc-1");
  EXPECT_EQ(device->Response.UserCode, "ABCD-EFGH");
  EXPECT_EQ(device->Response.VerificationURI, "https://id.example/device");
  EXPECT_EQ(device->Response.VerificationURIComplete, "https://id.example/device?user_code=ABCD-EFGH");
  EXPECT_EQ(device->Response.ExpiresIn, 600);
  EXPECT_EQ(device->Response.Interval, 5);  // absent from the answer

  auto token = credentials::PollForToken(Context(), base_, "acme", "uxm-cli", device->Response.Interval,
                                         device->Response.DeviceCode, device->CodeVerifier, clock_);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->AccessToken, "at-1");
  EXPECT_EQ(token->RefreshToken, "rt-1");
  EXPECT_EQ(token->ExpiresIn, 300);
  EXPECT_EQ(token->TokenType, "Bearer");

  auto requests = service_.Requests(Base::Identity);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, kDevicePath);
  // The body is compared as a whole, so the order of the fields matters: they are sorted by name.
  // Blanks in the scope are sent as "+".
  EXPECT_EQ(requests[0].body, "client_id=uxm-cli&code_challenge=" + S256(device->CodeVerifier) +
                                  "&code_challenge_method=S256&scope=openid+email+profile+offline_access");
  EXPECT_EQ(requests[1].target, kTokenPath);
  // The colons of the grant type have to arrive as "%3A". The verifier goes out in clear here,
  // whereas the first request carried only its hash.
  EXPECT_EQ(requests[1].body,
            "client_id=uxm-cli&code_verifier=" + device->CodeVerifier +
                "&device_code=dc-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // These requests carry their identity in the form, so no Authorization, tracing or User-Agent
  // header may be added to them.
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("traceparent"));
    EXPECT_FALSE(r.HasHeader("User-Agent"));
  }
}

TEST_F(DeviceLoginTest, AWrongVerifierIsRefusedByTheServer) {
  auto device = credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli");
  ASSERT_TRUE(device);
  // A second pair is well formed but does not belong to the challenge the server has stored. The
  // script would grant a token, so only the PKCE check can cause the failure.
  auto other = credentials::generatePKCE();
  ASSERT_TRUE(other);
  auto token = credentials::PollForToken(Context(), base_, "acme", "uxm-cli", 5, "dc-1", other->Verifier, clock_);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Text(), "authentication error: invalid_grant");
}

// Intervals below five seconds, including zero and negative ones, are raised to five. Each
// "slow_down" adds five seconds that stay: starting at 5, two of them lead to waits of 5, 10 and
// 15, and the pending answer after them keeps the wait at 15.
TEST_F(DeviceLoginTest, PollingNeverGoesFasterThanFiveSecondsAndSlowsDownForGood) {
  struct Case {
    std::int64_t interval;
    std::vector<Answer> answers;
    std::vector<std::chrono::seconds> gaps;
  };
  const Answer slow = Answer::Json(400, R"({"error":"slow_down"})");
  const std::vector<Case> cases = {
      {0, {Granted()}, {5s}},
      {-3, {Granted()}, {5s}},
      {2, {Pending(), Granted()}, {5s, 5s}},
      {10, {Pending(), Granted()}, {10s, 10s}},
      {5, {slow, slow, Pending(), Granted()}, {5s, 10s, 15s, 15s}},
  };
  for (const Case& c : cases) {
    {
      // The inner block releases the lock before ScriptTokens takes it again, because std::mutex
      // cannot be locked twice by the same thread.
      std::lock_guard lock(mu_);
      token_times_.clear();
    }
    ScriptTokens(c.answers);
    // The clock runs on from case to case. After the first case it stands at 5 s, so the second
    // one's first request comes at 10 s.
    std::chrono::nanoseconds start = clock_.Now();
    auto device = credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli");
    ASSERT_TRUE(device);
    // Measure from this attempt's start.
    auto token = credentials::PollForToken(Context(), base_, "acme", "uxm-cli", c.interval, "dc-1",
                                           device->CodeVerifier, clock_);
    ASSERT_TRUE(token) << c.interval << ": " << token.error().Text();
    std::vector<std::chrono::seconds> gaps = Gaps();
    // Only the first gap reaches back to the clock's zero and needs the start taken off, as in 10
    // - 5 = 5 s for the second case. The later gaps lie between two requests of the same login.
    if (!gaps.empty()) gaps[0] -= std::chrono::duration_cast<std::chrono::seconds>(start);
    EXPECT_EQ(gaps, c.gaps) << "interval " << c.interval;
  }
}

TEST_F(DeviceLoginTest, PollingFailuresEndTheLogin) {
  struct Case {
    Answer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Answer::Json(400, R"({"error":"expired_token"})"), "device code expired: please run login again"},
      {Answer::Json(400, R"({"error":"access_denied"})"), "authentication error: access_denied"},
      {Answer::Text(500, "boom"), "token request failed (status 500): boom"},
      {Answer::Text(302, ""), "token request failed (status 302): "},
      // Answers without an access token must not pass as a granted login.
      {Answer::Json(200, R"({"token_type":"Bearer","expires_in":300})"), "token response without access token"},
      {Answer::Json(400, R"({})"), "token response without access token"},
  };
  for (const Case& c : cases) {
    // The pending answer comes first, so the failure has to end a polling that is already under
    // way.
    ScriptTokens({Pending(), c.answer});
    auto token = Login(5);
    ASSERT_FALSE(token) << c.error;
    EXPECT_EQ(token.error().Text(), c.error);
  }
  // For a body that is not JSON and for a token of the wrong type, only the failure itself is
  // checked, not its wording.
  ScriptTokens({Answer::Json(200, "not json")});
  EXPECT_FALSE(Login(5));
  ScriptTokens({Answer::Json(200, R"({"access_token": 7})")});
  EXPECT_FALSE(Login(5));
}

TEST_F(DeviceLoginTest, AContextEndingBeforeTheFirstWaitSendsNoTokenRequest) {
  auto [ctx, cancel] = Context().WithTimeout(100ms);
  // No clock is passed, so the default sleeper waits in real time. The first wait of five seconds
  // comes before any request, and the context ends after 100 ms, well within it.
  auto token = credentials::PollForToken(ctx, base_, "acme", "uxm-cli", 5, "dc-1", "verifier");
  cancel();
  ASSERT_FALSE(token);
  EXPECT_TRUE(errors::Is(token.error(), context::DeadlineExceeded)) << token.error().Text();
  EXPECT_TRUE(service_.Requests(Base::Identity).empty());
}

TEST_F(DeviceLoginTest, DeviceAuthorizationMustAnswer200) {
  // This answer takes the place of the handler from SetUp for the same method and path.
  service_.On(Base::Identity, "POST", kDevicePath, Answer::Text(401, "no such client"));
  auto device = credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().Text(), "device authorization request failed (status 401): no such client");
}

// Every answer of the identity server is read with the records' ceiling: the device code, the
// token polling and the refresh fail on a body past it instead of holding it in memory.
TEST_F(DeviceLoginTest, AnswersPastTheRecordCeilingFail) {
  // The value alone is exactly as long as the ceiling, so the JSON around it takes the body past
  // the limit.
  const std::string oversized = "{\"device_code\":\"" + std::string(http::kMaxRecordBytes, 'x') + "\"}";
  const std::string want = "response body exceeds " + std::to_string(http::kMaxRecordBytes) + " bytes";
  // The three calls return different result types. This reduces each of them to its error, or to
  // an empty one on success, so that one table can hold them all.
  auto failure = [](const auto& result) { return result ? Err() : result.error(); };
  struct Case {
    const char* name;
    const char* path;
    std::function<Err()> call;
  } cases[] = {
      {"device code", kDevicePath,
       [&] { return failure(credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli")); }},
      {"token polling", kTokenPath,
       [&] {
         // An arbitrary verifier will do, because the oversized answer replaces the handler that
         // would check it.
         return failure(credentials::PollForToken(Context(), base_, "acme", "uxm-cli", 5, "dc-1", "verifier", clock_));
       }},
      {"refresh", kTokenPath,
       [&] { return failure(credentials::RefreshAccessToken(Context(), base_, "acme", "uxm-cli", "rt-1")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.On(Base::Identity, "POST", c.path, Answer::Json(200, oversized));
    Err got = c.call();
    ASSERT_TRUE(got);
    // The limit's message may stand inside a longer error text, so it is searched for. The printed
    // text is cut to 200 characters to keep a huge body out of the test output.
    EXPECT_NE(got.Text().find(want), std::string::npos) << got.Text().substr(0, 200);
  }
}

// The identity server's forms carry secrets (device code and verifier, refresh token): a
// redirect to another origin is refused, and that origin never sees them.
TEST_F(DeviceLoginTest, FormsAreNeverRedirectedToAnotherOrigin) {
  // Another port on the same host is already another origin. This server would grant every
  // request, so a redirect that was followed would show up both as a success and in its journal.
  fake::FakeService elsewhere({Base::Identity});
  elsewhere.On(Base::Identity, "*", "*", Granted());
  // Unlike 301 or 302, these two statuses require the client to repeat the method and the body, so
  // following them would pass the form on.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    service_.On(Base::Identity, "POST", kTokenPath,
                Answer{status, {{"Location", elsewhere.Url(Base::Identity) + "/token"}}, "", {}});
    service_.On(Base::Identity, "POST", kDevicePath,
                Answer{status, {{"Location", elsewhere.Url(Base::Identity) + "/device"}}, "", {}});
    auto refreshed = credentials::RefreshAccessToken(Context(), base_, "acme", "uxm-cli", "rt-secret");
    ASSERT_FALSE(refreshed);
    EXPECT_NE(refreshed.error().Text().find("redirect to another origin refused"), std::string::npos)
        << refreshed.error().Text();
    EXPECT_FALSE(credentials::RequestDeviceCode(Context(), base_, "acme", "uxm-cli"));
    EXPECT_FALSE(credentials::PollForToken(Context(), base_, "acme", "uxm-cli", 5, "dc-1", "verifier", clock_));
  }
  // Checked once after the loop, which covers all six calls: three for each status.
  EXPECT_TRUE(elsewhere.Journal().empty());
}

TEST_F(DeviceLoginTest, RefreshSendsTheRefreshGrantAndJudgesTheAnswer) {
  struct Case {
    Answer answer;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {Answer::Json(200, R"({"access_token":"at-2","expires_in":300})"), ""},
      {Answer::Json(400, R"({"error":"invalid_grant"})"), "token refresh error: invalid_grant"},
      {Answer::Json(200, R"({"refresh_token":"rt-2"})"), "token response without access token"},
      {Answer::Text(503, "down"), "token request failed (status 503): down"},
  };
  for (const Case& c : cases) {
    // The journal is emptied for each case so that exactly one request can be expected below,
    // which also shows that a failed refresh is not repeated.
    service_.ClearJournal();
    ScriptTokens({c.answer});
    auto token = credentials::RefreshAccessToken(Context(), base_, "acme", "uxm-cli", "rt-1");
    if (c.error.empty()) {
      ASSERT_TRUE(token) << token.error().Text();
      EXPECT_EQ(token->AccessToken, "at-2");
      // A refresh token missing from the answer arrives as an empty string, which tells the caller
      // to keep the old one.
      EXPECT_EQ(token->RefreshToken, "");
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().Text(), c.error);
    }
    auto requests = service_.Requests(Base::Identity, "POST", kTokenPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=uxm-cli&grant_type=refresh_token&refresh_token=rt-1");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
  }
}

TEST_F(DeviceLoginTest, AnExpiredSavedCredentialIsRefreshedAndSavedAgain) {
  char tmpl[] = "/tmp/f3-refresh-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  const std::string file = (dir / "credentials.json").string();

  auto now = std::chrono::system_clock::now();
  // The expiry lies an hour in the past, so the credential counts as expired when it is loaded
  // again.
  ASSERT_TRUE(credentials::SaveCredential(file, "acme", "uxm-cli", base_, "at-old", "rt-1", now - 1h));
  auto loaded = credentials::LoadCredential(file);
  // There are two levels to check: the load may fail, or it may succeed without finding a
  // credential.
  ASSERT_TRUE(loaded && loaded->has_value());
  const credentials::Credential& c = **loaded;
  ASSERT_LT(c.ExpiresAt, now);

  ScriptTokens({Answer::Json(200, R"({"access_token":"at-new","expires_in":300})")});
  // The arguments all come from the loaded record, which shows that the file alone holds enough
  // for a refresh without a new login.
  auto token = credentials::RefreshAccessToken(Context(), c.KeycloakURL, c.Tenant, c.ClientID, c.RefreshToken);
  ASSERT_TRUE(token) << token.error().Text();
  // The answer carries no refresh token: the old one is kept.
  std::string refresh = token->RefreshToken.empty() ? c.RefreshToken : token->RefreshToken;
  // The expiry is counted from the time taken before the request, so it falls slightly early
  // rather than late. Here it is now plus 300 s.
  auto expires = now + std::chrono::seconds(token->ExpiresIn);
  ASSERT_TRUE(
      credentials::SaveCredential(file, c.Tenant, c.ClientID, c.KeycloakURL, token->AccessToken, refresh, expires));

  auto again = credentials::LoadCredential(file);
  ASSERT_TRUE(again && again->has_value());
  // The whole record is compared, including the expiry, so saving and loading must keep the time
  // at the clock's full precision.
  EXPECT_EQ(**again, (credentials::Credential{"acme", "uxm-cli", base_, "at-new", "rt-1", expires, ""}));

  std::filesystem::remove_all(dir);
}

}  // namespace
