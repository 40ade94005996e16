#pragma once
// Shared set-up of the request tests: the fake service with an archive and signature requests
// that remember what they were given, a Service built against it, processed test documents,
// and reading documents back through the links a request hands out.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/client/encryption_scheme.hpp"
#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "fake/fake_signature_requests.hpp"
#include "operations/service/service.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/config/config.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/urls/url.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"
#include "support/one_page_pdf.hpp"

namespace norvanta::operations::requests_test {

using fake::Answer;
using fake::Base;
using Json = nlohmann::ordered_json;

inline const std::string kAppDomain = "https://app.example";

// A one-page PDF whose title is `text`, so that documents differ.
inline std::string MinimalPdf(const std::string& text) {
  return test_support::OnePagePdf("<< /Title (" + text + ") >>");
}

inline std::shared_ptr<std::istream> StreamOf(std::string bytes) {
  return std::make_shared<std::istringstream>(std::move(bytes));
}

// A document key made of one repeated byte, in hex.
inline std::string KeyHex(char byte) {
  return encoding::HexEncode(encoding::Bytes(32, static_cast<std::uint8_t>(byte)));
}

// The code and message of a structured error, or its text.
inline std::string CodeAndMessage(const Err& err) {
  auto e = errors::GetError(err);
  return e ? e->Code + ": " + e->Message : "plain: " + err.Text();
}

// The key scheme written in a link's fragment.
inline archive::client::EncryptionSchemeV1 SchemeOf(const std::string& link) {
  auto url = urls::ParseURL(link);
  EXPECT_TRUE(url) << link;
  if (!url) return {};
  auto scheme = archive::client::parseEncScheme(Context(), url->fragment, archive::client::kDocEncKey);
  EXPECT_TRUE(scheme) << scheme.error().Text();
  return scheme ? *scheme : archive::client::EncryptionSchemeV1{};
}

// The Service with every part of `s` but its key generator.
inline Service WithKeyGenerator(const Service& s, digitalArchiveEncryptionKeysGenerator generator) {
  ServiceParts parts;
  parts.apiClient = s.apiClient();
  parts.oneshotClient = s.oneshotClient();
  parts.documentLocker = s.documentLocker();
  parts.nvtaV2Client = s.nvtaV2Client();
  parts.archiveService = s.archiveService();
  parts.httpClient = s.httpClient();
  parts.pdfProcessor = s.pdfProcessor();
  parts.verifier = s.verifier();
  parts.apiFetcher = s.apiFetcher();
  parts.keysGeneratorFunction = std::move(generator);
  return NewCmdService(std::move(parts));
}

// The fake service with an archive and signature requests, a Service against it and an account
// whose features the test chooses.
class RequestFixture : public ::testing::Test {
 protected:
  RequestFixture() : archive(fake), requests(fake, kAppDomain) {}

  void SetUp() override {
    config.ApiURL = fake.Url(Base::Api);
    // The archive's origins, as the environment names them.
    config.DADefaulBaseURL = fake.Url(Base::Store);
    config.ShortenerURL = fake.Url(Base::ShortLinks);
    config.OneshotApiURL = fake.Url(Base::OneShot);
    config.KeycloakURL = fake.Url(Base::Identity);
    config.KeycloakClientID = "cli";
    config.KeycloakRealm = "realm";
    params.BaseURL = fake.Url(Base::Api);
    params.KeycloakURL = fake.Url(Base::Identity);
    params.AuthHeader = "Bearer run-token";
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
    SetAccount(/*pades=*/true, /*external_store=*/true);
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
    auto built = NewService(Context(), config, params);
    ASSERT_TRUE(built) << built.error().Text();
    service = *std::move(built);
  }

  // The account: PAdES signing on or off, documents in the external store or the service's own.
  void SetAccount(bool pades, bool external_store) {
    Json features = {{"digital_archive", {{"shortener_url", fake.Url(Base::ShortLinks)}}},
                     {"esigning", {{"pades_sign", pades}}}};
    if (external_store) features["document_store"] = {{"store_base_url", fake.Url(Base::Store)}};
    Json user = {{"email", "requester@example.com"}, {"features", features}};
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
  }

  // The archive link of a short identifier (11 characters).
  std::string ArchiveLink(const std::string& id) const { return fake.Url(Base::ShortLinks) + "/" + id; }

  // A processed document under the archive link of `id` with the document key `key_hex`.
  std::string ProcessedPdf(const std::string& text, const std::string& id, const std::string& key_hex) const {
    std::istringstream in(MinimalPdf(text));
    auto out = service.pdfProcessor()->AddMetadata(Context(), in, ArchiveLink(id), key_hex);
    EXPECT_TRUE(out) << out.error().Text();
    if (!out) return {};
    std::ostringstream bytes;
    bytes << (*out)->rdbuf();
    return bytes.str();
  }

  // A request document given as content.
  static RequestDocument ContentDocument(const std::string& bytes, const std::string& filename) {
    RequestDocument d;
    d.File.Document = StreamOf(bytes);
    d.Filename = filename;
    return d;
  }

  // Every document of a request as its sign link (with the password) opens them: the link
  // resolved, each file fetched from the archive and decrypted. Fails the test on any error.
  std::vector<std::string> OpenedDocuments(const std::string& sign_link, const std::string& password) const {
    auto resolved = service.nvtaV2Client()->ResolveSignatureRequestURL(Context(), sign_link, password);
    EXPECT_TRUE(resolved) << resolved.error().Text();
    if (!resolved) return {};
    std::vector<std::string> out;
    for (const auto& file : resolved->Files) {
      auto fetched = service.nvtaV2Client()->FetchDocument(Context(), file.URL.String(), "");
      EXPECT_TRUE(fetched) << fetched.error().Text();
      if (fetched) out.push_back(fetched->Body);
    }
    return out;
  }

  // Requests that reached any base of the fake.
  std::size_t RequestCount() const { return fake.Journal().size(); }

  fake::FakeService fake;
  fake::FakeArchive archive;
  fake::FakeSignatureRequests requests;
  config::Config config;
  api::ClientParams params;
  Service service;
};

}  // namespace norvanta::operations::requests_test
