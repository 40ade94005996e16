/*
 * Connects a Service to a fake service and supplies the account and PDFs that registration tests
 * need. SetUp points config and params at the fake and prepares empty settings and signatures; a
 * test then calls ServeUser for the account, adds its own answers, and calls MakeService, which
 * reads config and params as they stand at that moment. The helpers build a processed PDF, read a
 * returned stream in full and reduce an error to its code. The member named service is the fake,
 * not the Service under test.
 */
#pragma once
// The operations' Service on the fake service, with the account, its settings and processed
// PDFs made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "platform/config/config.hpp"
#include "platform/errors/error.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"
#include "support/one_page_pdf.hpp"

namespace norvanta::operations::register_test {

using fake::Answer;
using fake::Base;
using Json = nlohmann::json;

using test_support::OnePagePdf;

// A one-page PDF that this system processed: salt, claim key, file id and document options
// with its archive link and manual signature placement.
inline std::string ProcessedPdf(const std::string& title, const std::string& archive_link,
                                const std::string& file_uid = "sh0rtid") {
  // The JSON goes into a PDF string between parentheses. Title, link and file id must therefore
  // hold no backslash or unbalanced parenthesis, which PDF would read as an escape or as the
  // string's end.
  const std::string options =
      Json{{"digitalArchive", {{"uri", archive_link}}}, {"signaturePlacement", "manual"}}.dump();
  return OnePagePdf("<< /Title (" + title + ") /NorvantaSalt (" + std::string(64, 's') + ") /NorvantaFileUID (" +
                    file_uid + ") /NorvantaEncryptionPublicKey (04" + std::string(128, 'c') +
                    ") /NorvantaDocumentOptions (" + options + ") >>");
}

inline std::string Slurp(std::istream& in) {
  // A stream read to its end keeps its failure state, and seeking would then do nothing. Clearing
  // first lets the whole content be read wherever an earlier reader stopped.
  in.clear();
  in.seekg(0);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives empty text for an error that carries no code, which is how tests recognise a plain error.
inline std::string CodeOf(const Err& err) { return std::string(errors::GetErrorCode(err)); }

class RegisterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config.ApiURL = service.Url(Base::Api);
    config.OneshotApiURL = service.Url(Base::OneShot);
    config.KeycloakURL = service.Url(Base::Identity);
    config.ShortenerURL = service.Url(Base::ShortLinks);
    params.BaseURL = service.Url(Base::Api);
    params.KeycloakURL = service.Url(Base::Identity);
    params.AuthHeader = "Bearer run-token";
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
    service.On(Base::Api, "GET", "/setting", Answer::Json(200, "[]"));
    service.On(Base::Api, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})"));
  }

  // The account: e-mail and names, PAdES signing when asked, the archive's short links and
  // external store on the fake.
  void ServeUser(bool pades_sign) {
    // Nested pairs in braces become JSON objects. The short link and store addresses are taken
    // from the running fake, so the account can be made only at test time.
    const Json user = {{"email", "signer@example.com"},
                       {"first_name", "Sam"},
                       {"last_name", "Signer"},
                       {"features",
                        {{"esigning", {{"pades_sign", pades_sign}}},
                         {"digital_archive", {{"shortener_url", service.Url(Base::ShortLinks)}}},
                         {"document_store",
                          {{"download_base_url", service.Url(Base::Store) + "/document"},
                           {"store_base_url", service.Url(Base::Store)}}}}}};
    service.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
    service.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  }

  Service MakeService() {
    auto s = NewService(Context(), config, params);
    // An expectation is used since a fatal assertion cannot stand in a function that returns a
    // value. On failure the caller gets a default Service and the test is already marked as
    // failed.
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return s ? *s : Service();
  }

  // Declared first, so it is destroyed after the other members here.
  fake::FakeService service;
  test_support::LogCapture logs;
  config::Config config;
  api::ClientParams params;
};

}  // namespace norvanta::operations::register_test
