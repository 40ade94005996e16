// Building the operations' Service from the run's configuration and client parameters.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/config/config.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

using fake::Base;

// "0x" and 64 digits, 66 characters in all: the written form of a 32-byte hash.
const std::string kHash = "0x" + std::string(64, 'a');

// Holds the inputs of NewService but no Service: a test first adjusts `params` or `config`, then
// builds its own. The framework makes a new fixture for each test, so such changes and the
// recorded requests don't carry over.
struct ServiceFixture : ::testing::Test {
  fake::FakeService service;
  test_support::LogCapture logs;
  config::Config config;
  api::ClientParams params;

  // Leaves AuthHeader and AuthParams untouched, so a test that sets neither runs without
  // authorization. The two prescription addresses are plain values to be read back.
  void SetUp() override {
    config.ApiURL = service.Url(Base::Api);
    config.OneshotApiURL = service.Url(Base::OneShot);
    config.KeycloakURL = service.Url(Base::Identity);
    config.KeycloakClientID = "cli";
    config.KeycloakRealm = "realm";
    config.EPrescriptionStorage = "https://erx-store.example";
    config.SignedERxBaseURL = "https://erx.example/s";
    params.BaseURL = service.Url(Base::Api);
    params.KeycloakURL = service.Url(Base::Identity);
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
  }

  // The Authorization values that reached the API base for requests on `path_pattern`.
  std::vector<std::string> AuthorizationsOn(const std::string& path_pattern) const {
    std::vector<std::string> out;
    for (const fake::Request& r : service.Requests(Base::Api, "GET", path_pattern)) {
      // The marker keeps a request without the header in the list and tells it apart from one with
      // an empty value. The list's length is thus also the number of requests.
      out.push_back(r.HasHeader("Authorization") ? r.Header("Authorization") : "<none>");
    }
    return out;
  }

  // Sends one user look-up through the service's user source and one verification look-up.
  void UseClients(const Service& s) {
    (void)s.userSource()->User(Context());
    (void)s.verifier()->DecryptAndVerify(Context(), kHash, {});
  }
};

// No AuthParams are set here, so the header goes out whole, with its "Bearer " prefix.
TEST_F(ServiceFixture, EveryClientCarriesTheGivenAuthorizationUnchanged) {
  params.AuthHeader = "Bearer run-token";
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  UseClients(*s);
  // The one-element list also proves that building the Service sends no user look-up of its own.
  EXPECT_EQ(AuthorizationsOn("/user"), std::vector<std::string>{"Bearer run-token"});
  // Needed before the loop, which would pass without checking anything if no verification request
  // had arrived.
  ASSERT_FALSE(AuthorizationsOn("/file/*/verify").empty());
  for (const std::string& v : AuthorizationsOn("/file/*/verify")) EXPECT_EQ(v, "Bearer run-token");
}

// With "api-key;partner" as parameters, "Bearer the-api-key" is sent as "the-api-key", without the
// scheme word. The results of both calls are discarded because the test looks at the recorded
// requests.
TEST_F(ServiceFixture, LockAndOneShotClientsCarryTheResolvedValueToTheirBases) {
  params.AuthHeader = "Bearer the-api-key";
  params.AuthParams = "api-key;partner";
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  service.On(Base::Api, "GET", "/d/*", fake::Answer::Status(200));
  service.On(Base::Api, "POST", "/lock/*", fake::Answer::Status(404));

  (void)s->documentLocker()->LockFile(Context(), service.Url(Base::Api) + "/d/AbCdEfGhIjK");
  auto locks = service.Requests(Base::Api, "POST", "/lock/*");
  ASSERT_EQ(locks.size(), 1u);
  // The last segment of the document link becomes the storage identifier: /d/AbCdEfGhIjK leads to
  // /lock/storage/AbCdEfGhIjK/write.
  EXPECT_EQ(locks[0].Path(), "/lock/storage/AbCdEfGhIjK/write");
  EXPECT_EQ(locks[0].Header("Authorization"), "the-api-key");

  (void)s->oneshotClient()->GetProcess(Context(), "p1");
  auto reads = service.Requests(Base::OneShot, "GET", "/process/*");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Header("Authorization"), "the-api-key");
  EXPECT_EQ(reads[0].Header("User-Agent"), "uxm-cli/test");
}

TEST_F(ServiceFixture, WithoutAnyAuthorizationClientsSendNone) {
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  (void)s->userSource()->User(Context());
  EXPECT_EQ(AuthorizationsOn("/user"), std::vector<std::string>{"<none>"});
}

TEST_F(ServiceFixture, AuthenticationParametersAreResolvedOnceForAllClients) {
  params.AuthHeader = "Bearer the-api-key";
  params.AuthParams = "api-key;partner";
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  UseClients(*s);
  EXPECT_EQ(AuthorizationsOn("/user"), std::vector<std::string>{"the-api-key"});
  for (const std::string& v : AuthorizationsOn("/file/*/verify")) EXPECT_EQ(v, "the-api-key");
}

// The part before the semicolon is taken as the token type. "password" is refused while the
// Service is being built, so the caller gets an error, the log notes the failed login and the API
// base sees no request.
TEST_F(ServiceFixture, RefusedLogInGivesNoService) {
  params.AuthHeader = "Bearer t";
  params.AuthParams = "password;x";
  auto s = NewService(Context(), config, params);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "invalid token type: password");
  EXPECT_NE(logs.Text().find("failed to login user"), std::string::npos) << logs.Text();
  EXPECT_TRUE(service.Requests(Base::Api).empty());
}

TEST_F(ServiceFixture, SettingsComeFromTheConfiguration) {
  auto plain = NewService(Context(), config, params);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->ePrescriptionStorage(), "https://erx-store.example");
  EXPECT_EQ(plain->signedERxBaseURL(), "https://erx.example/s");
  EXPECT_EQ(plain->forceShortenerURL(), "");
  EXPECT_EQ(plain->forceDABaseURL(), "");
  // The accessors return different pointer types; comparing each with nullptr first gives the list
  // one element type, bool.
  for (const bool present :
       {plain->apiClient() != nullptr, plain->oneshotClient() != nullptr, plain->documentLocker() != nullptr,
        plain->nvtaV2Client() != nullptr, plain->archiveService() != nullptr, plain->httpClient() != nullptr,
        plain->pdfProcessor() != nullptr, plain->verifier() != nullptr, plain->apiFetcher() != nullptr}) {
    EXPECT_TRUE(present);
  }

  // A second Service is built because the test reads these values from one made after the change.
  config.ForceShortenerURL = "https://s.example";
  config.ForceDABaseURL = "https://da.example";
  auto forced = NewService(Context(), config, params);
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->forceShortenerURL(), "https://s.example");
  EXPECT_EQ(forced->forceDABaseURL(), "https://da.example");

  // 64 hex digits are a 32-byte key. An unknown scheme name such as "rot13" comes back as an
  // error, not as a default key.
  auto keys = forced->keysGeneratorFunction()("xor-b58");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(keys->EncryptionKeyHex().size(), 64u);
  EXPECT_FALSE(keys->Password.empty());
  EXPECT_FALSE(forced->keysGeneratorFunction()("rot13").has_value());
}

TEST_F(ServiceFixture, MakesItsOwnPdfProcessor) {
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  ASSERT_NE(s->pdfProcessor(), nullptr);
  std::istringstream not_a_pdf("plain text");
  auto processed = s->pdfProcessor()->WasProcessed(Context(), not_a_pdf);
  // Input that is no PDF is an error, distinct from a successful answer that the document wasn't
  // processed. The text is searched for the message, which leaves room for added context.
  ASSERT_FALSE(processed.has_value());
  EXPECT_NE(processed.error().Text().find(pdf::processor::kNotAPdfMessage), std::string::npos)
      << processed.error().Text();
}

TEST_F(ServiceFixture, WithUserClientChangesOnlyTheCopy) {
  params.AuthHeader = "Bearer run-token";
  auto s = NewService(Context(), config, params);
  ASSERT_TRUE(s.has_value());
  Service copy = s->WithUserClient(api::NewDefaultValueUserClient(config));

  // A Service from NewService uses its API client as user source; the copy gets the given one and
  // keeps sharing the API client.
  EXPECT_EQ(s->userSource(), s->apiClient());
  EXPECT_NE(copy.userSource(), copy.apiClient());
  EXPECT_EQ(copy.apiClient(), s->apiClient());  // the clients are shared

  auto offline = copy.userSource()->User(Context());
  ASSERT_TRUE(offline.has_value()) << offline.error().Text();
  // Must come before the original's look-up below, which does reach the API. Together they show
  // that the copy answers offline while the original still asks the service.
  EXPECT_TRUE(service.Requests(Base::Api).empty());
  (void)s->userSource()->User(Context());
  EXPECT_EQ(AuthorizationsOn("/user").size(), 1u);
}

// Unlike NewService, this takes the parts as they are: with no API client given, the user source
// stays null too, and nothing is created in its place.
TEST(NewCmdService, PlacesThePartsWithoutAUserSourceOfItsOwn) {
  ServiceParts parts;
  parts.ePrescriptionStorage = "store";
  parts.forceDABaseURL = "da";
  Service s = NewCmdService(parts);
  EXPECT_EQ(s.ePrescriptionStorage(), "store");
  EXPECT_EQ(s.forceDABaseURL(), "da");
  EXPECT_EQ(s.userSource(), nullptr);
  EXPECT_EQ(s.apiClient(), nullptr);
}

}  // namespace
}  // namespace norvanta::operations
