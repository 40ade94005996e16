#pragma once
// The routes of the signature-request, account, signing-process and prescription areas through
// the real route table and a listening server, against the fake service: the service's
// configuration, a requester with the archive and PAdES features, signature requests with
// memory and a digital archive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "fake/fake_signature_requests.hpp"
#include "server/routes.hpp"
#include "server/server_test_support.hpp"
#include "server/service_factory.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::server_test {

inline const std::string kAppDomain = "https://app.example";
// The base of signed-prescription links the server writes.
inline const std::string kSignedPrescriptionBase = "https://erx.example";

class LocalApiRoutes : public ::testing::Test {
 protected:
  using OrderedJson = nlohmann::ordered_json;

  explicit LocalApiRoutes(server::ServerOptions options = {}) : archive(fake), requests(fake, kAppDomain) {
    OrderedJson config = {{"client_versions", OrderedJson::object()},
                          {"eprescription_storage", fake.Url(fake::Base::Store)}};
    fake.On(fake::Base::Api, "GET", "/config", fake::Answer::Json(200, config.dump()));
    OrderedJson features = {{"digital_archive", {{"shortener_url", fake.Url(fake::Base::ShortLinks)}}},
                            {"esigning", {{"pades_sign", true}}}};
    fake.On(fake::Base::Api, "GET", "/user",
            fake::Answer::Json(200, OrderedJson({{"email", "requester@example.com"}, {"features", features}}).dump()));
    fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
    operations::RunSettings settings;
    settings.Timeout = test_support::kFarDeadline;
    settings.ActiveConfig.ApiURL = fake.Url(fake::Base::Api);
    settings.ActiveConfig.JEVApiURL = fake.Url(fake::Base::Partner);
    settings.ActiveConfig.OneshotApiURL = fake.Url(fake::Base::OneShot);
    settings.ActiveConfig.KeycloakURL = fake.Url(fake::Base::Identity);
    settings.ActiveConfig.SignedERxBaseURL = kSignedPrescriptionBase;
    settings.AuthHeader = "Bearer server-token";
    settings.EPrescriptionEnabled = true;
    auto factory = server::ServiceFactory::New(settings);
    EXPECT_TRUE(factory);
    server::Router router;
    EXPECT_TRUE(server::RegisterRoutes(router, true, server::NewHandlerSet(*factory)));
    server = std::make_unique<TestServer>(std::move(router), std::move(options));
  }

  // One exchange through curl; a non-empty body is sent as given.
  CurlRun Call(const std::string& method, const std::string& target, std::vector<std::string> headers = {},
               const std::string& body = "") {
    std::vector<std::string> args = {"-X", method};
    for (const auto& h : headers) {
      args.push_back("-H");
      args.push_back(h);
    }
    if (!body.empty()) {
      args.push_back("--data-binary");
      args.push_back("@-");
    }
    args.push_back(server->Url(target));
    return Curl(args, body);
  }

  // The header of a call made with `authorization`; none for "".
  static std::vector<std::string> AuthorizedAs(const std::string& authorization) {
    if (authorization.empty()) return {};
    return {"Authorization: " + authorization};
  }

  std::size_t ServiceCalls(std::string_view method, std::string_view path) const {
    return fake.Requests(fake::Base::Api, method, path).size();
  }

  fake::FakeService fake;
  fake::FakeArchive archive;
  fake::FakeSignatureRequests requests;
  std::unique_ptr<TestServer> server;
};

}  // namespace norvanta::server_test
