// Texts from the service that the program writes as text: control characters shown escaped, and
// an error that quotes an answer's body quoting at most 4 KiB of it, on the command line and in
// the Local API.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"

namespace norvanta::e2e::service_texts {
namespace {

using fake::Base;

// Sets the window's title, rings the bell and clears the screen when written raw to a terminal.
const std::string kHostile = "\x1b]0;owned\x07\x1b[2J";
const std::string kShown = "\\x1b]0;owned\\x07\\x1b[2J";

class ServiceTexts : public UxmTest {
 protected:
  ServiceTexts() : UxmTest({Base::Api}) { service_args = {"--api", fake.Url(Base::Api), "--token", "tok"}; }
};

TEST_F(ServiceTexts, ControlCharactersFromTheServiceAreShownEscaped) {
  struct Case {
    const char* name;
    fake::Answer answer;
    std::string shown;  // on standard output
  };
  const Case cases[] = {
      {"a result", fake::Answer::Text(200, "pong " + kHostile + "\n\tend"), "pong " + kShown + "\n\tend\n"},
      {"an error's body", fake::Answer::Text(502, "<p>" + kHostile + "</p>"),
       "error response from the server status: 502, body: <p>" + kShown + "</p>\n"},
      {"an error's message", fake::Answer::Json(503, R"({"message":"down \u001b[2J"})"),
       " unknown_error: down \\x1b[2J status=503\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On(Base::Api, "GET", "/ping", c.answer);
    Ran r = Uxm({"ping"});
    EXPECT_TRUE(r.out.ends_with(c.shown)) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  }
}

// A 100 KiB error page comes back as 4 KiB of it and the count of what was left out, on both
// standard streams and in the Local API's answer.
TEST_F(ServiceTexts, AnErrorQuotesAtMostFourKibibytesOfTheBody) {
  const std::string page = "<html>" + std::string(100 << 10, 'x') + "</html>";
  fake.On(Base::Api, "GET", "/ping", fake::Answer{500, {{"Content-Type", "text/html"}}, page, {}});
  const std::string text = "error response from the server status: 500, body: " + page.substr(0, 4096) + "... (" +
                           std::to_string(page.size() - 4096) + " more bytes)";
  Ran r = Uxm({"ping"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, text + "\n");
  EXPECT_NE(r.err.find("Error: " + text + "\n"), std::string::npos) << r.err.size() << " bytes";
  EXPECT_LT(r.err.size(), 8u << 10);

  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  const Answer answer = Curl({server.Url("/ping")});
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(nlohmann::json::parse(answer.body, nullptr, false), text) << answer.body.size() << " bytes";
}

}  // namespace
}  // namespace norvanta::e2e::service_texts
