// The authorities the Local API trusts for its TLS connections to the service: read once and
// shared by every caller's connections, and still the only ones that let a connection through,
// with the name the service's certificate carries still checked. The stand-in's authority is
// the library's file of authorities (the rerouting shim names it so), as on a machine whose
// store holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "fake/misbehaving_proxy.hpp"
#include "support/sanitizer_runtime.hpp"

namespace norvanta::e2e::service_authorities {
namespace {

using fake::Base;

class ServiceAuthorities : public UxmTest {
 protected:
  ServiceAuthorities() : UxmTest({Base::Api}) {
    fake.On(Base::Api, "GET", "/ping",
            [](const fake::Request& r) { return fake::Answer::Text(200, "pong for " + r.Header("Authorization")); });
    env["LD_PRELOAD"] = test_support::PreloadList(NORVANTA_REROUTE_ORIGIN);
    env["STAND_IN_CA"] = authorities.string();
  }

  // A TLS stand-in in front of the API base that passes every answer on as it is, with a
  // certificate of its own authority for 127.0.0.1.
  std::unique_ptr<fake::MisbehavingProxy> TlsStandIn() {
    return std::make_unique<fake::MisbehavingProxy>(fake.Url(Base::Api), fake::Misbehaviour::kRepeatAnswer, "/nothing",
                                                    fake::Tls::kTls13);
  }

  void Trust(const std::string& pem) { std::ofstream(authorities, std::ios::trunc) << pem; }

  static Answer Ping(const LocalApiServer& server, const std::string& key) {
    return Curl({"-H", "Authorization: " + key, server.Url("/ping")});
  }

  const std::filesystem::path authorities = scratch.dir() / "authorities.pem";
};

// Callers with keys of their own reach the service over connections of their own, each checked
// against the authorities the server read for the first: once it has read them, a changed file
// no longer counts for the next caller's connection.
TEST_F(ServiceAuthorities, EveryCallersConnectionIsCheckedAgainstTheAuthoritiesReadOnce) {
  const auto stand_in = TlsStandIn();
  const auto stranger = TlsStandIn();
  Trust(stand_in->CertificatePem());
  LocalApiServer server(kUxm, {"--api", stand_in->Url(), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  const Answer first = Ping(server, "key-A");
  EXPECT_EQ(first.status, 200) << first.body;

  // An authority that did not sign the stand-in's certificate, in place of the one that did.
  Trust(stranger->CertificatePem());
  for (const std::string key : {"key-B", "key-C"}) {
    const Answer a = Ping(server, key);
    EXPECT_EQ(a.status, 200) << key << ": " << a.body;
    EXPECT_NE(a.body.find("pong for " + key), std::string::npos) << a.body;
  }
  // Each caller's request went out on a connection of its own, each with a handshake of its own.
  EXPECT_EQ(stand_in->Connections(), 3);
  EXPECT_EQ(stranger->Connections(), 0);
}

// What the authorities do not vouch for is refused before any request reaches the service.
TEST_F(ServiceAuthorities, AConnectionTheAuthoritiesDoNotVouchForIsRefused) {
  const auto stand_in = TlsStandIn();
  const auto stranger = TlsStandIn();
  const std::string port = stand_in->Url().substr(stand_in->Url().rfind(':') + 1);
  struct Case {
    const char* name;
    std::string trusted;  // the file's content; none: no file
    std::string api;
    bool served;
  };
  const Case cases[] = {
      {"the stand-in's own authority", stand_in->CertificatePem(), stand_in->Url(), true},
      {"an authority that did not sign it", stranger->CertificatePem(), stand_in->Url(), false},
      {"a name its certificate does not carry", stand_in->CertificatePem(), "https://localhost:" + port, false},
      {"no file of authorities", "", stand_in->Url(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    std::filesystem::remove(authorities);
    if (!c.trusted.empty()) Trust(c.trusted);
    LocalApiServer server(kUxm, {"--api", c.api, "--api-key", "server-key"}, env, scratch);
    ASSERT_TRUE(server.Ready());
    const Answer a = Ping(server, "key-A");
    if (c.served) {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(fake.Requests(Base::Api, "GET", "/ping").size(), 1u);
    } else {
      EXPECT_NE(a.status, 200) << a.body;
      EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/ping").empty());
    }
  }
}

}  // namespace
}  // namespace norvanta::e2e::service_authorities
