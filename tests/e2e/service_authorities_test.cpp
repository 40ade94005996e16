// The authorities the Local API trusts for its TLS connections to the service: read once, shared
// by every caller's connections and read again when their file changes, and still the only ones
// that let a connection through, with the name the service's certificate carries still checked.
// The stand-in's authority is the library's file of authorities (the rerouting shim names it so),
// as on a machine whose store holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
  // A new file of authorities renamed over the one the server reads, as the system's updater does.
  void Replace(const std::string& text) {
    const std::filesystem::path fresh = authorities.string() + ".new";
    std::ofstream(fresh, std::ios::trunc) << text;
    std::filesystem::rename(fresh, authorities);
  }

  static Answer Ping(const LocalApiServer& server, const std::string& key) {
    return Curl({"-H", "Authorization: " + key, server.Url("/ping")});
  }

  const std::filesystem::path authorities = scratch.dir() / "authorities.pem";
};

// The authorities' file changes while the server runs, as the system's updater changes it (a new
// file renamed over the old one): within seconds a new caller's connection is checked against
// the file as it stands. Without the stand-in's authority, or with a file that cannot be read or
// is gone, a new caller is refused, never trusted on the earlier file's word; with it again, a
// new caller is answered.
TEST_F(ServiceAuthorities, ANewCallersConnectionIsCheckedAgainstTheAuthoritiesAsTheyStand) {
  const auto stand_in = TlsStandIn();
  const auto stranger = TlsStandIn();
  Trust(stand_in->CertificatePem());
  LocalApiServer server(kUxm, {"--api", stand_in->Url(), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  const Answer first = Ping(server, "caller-0");
  ASSERT_EQ(first.status, 200) << first.body;

  struct Step {
    const char* name;
    std::optional<std::string> authorities;  // the new file's content; none: the file is removed
    bool served;
  };
  const Step steps[] = {
      {"an authority that did not sign it, in place of the one that did", stranger->CertificatePem(), false},
      {"the stand-in's authority again", stand_in->CertificatePem(), true},
      {"a file of no certificates", "not a certificate\n", false},
      {"the stand-in's authority again", stand_in->CertificatePem(), true},
      {"no file", std::nullopt, false},
      {"the stand-in's authority again", stand_in->CertificatePem(), true},
  };
  int callers = 0;
  std::size_t served = 1;  // the answers of 200 so far
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.authorities) {
      Replace(*step.authorities);
    } else {
      std::filesystem::remove(authorities);
    }
    // New callers until one gets what the new file says; then one more, to see that it stays so.
    const auto ping_new_caller = [&] {
      Answer a = Ping(server, "caller-" + std::to_string(++callers));
      served += a.status == 200;
      return a;
    };
    bool followed = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !followed && std::chrono::steady_clock::now() < until;) {
      followed = (ping_new_caller().status == 200) == step.served;
      if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(followed) << "a new caller still got what the earlier file said";
    const Answer next = ping_new_caller();
    EXPECT_EQ(next.status == 200, step.served) << next.body;
    if (step.served) {
      EXPECT_NE(next.body.find("pong for caller-" + std::to_string(callers)), std::string::npos) << next.body;
    }
    // Nothing of a refused caller reached the service.
    EXPECT_EQ(fake.Requests(Base::Api, "GET", "/ping").size(), served);
  }
  EXPECT_EQ(stranger->Connections(), 0);
}

// A caller whose connection ended (the service closes an idle one) opens a new one, which would
// resume the TLS session of the earlier one, checked against the earlier authorities, without a
// look at the service's certificate. Once the authorities changed it is checked as a new
// caller's is: refused once they no longer vouch for the service.
TEST_F(ServiceAuthorities, ACallersNewConnectionAfterAChangeIsCheckedAgain) {
  const auto stand_in = std::make_unique<fake::MisbehavingProxy>(
      fake.Url(Base::Api), fake::Misbehaviour::kTimeoutWhenIdle, "/ping", fake::Tls::kTls13);
  const auto stranger = TlsStandIn();
  Trust(stand_in->CertificatePem());
  LocalApiServer server(kUxm, {"--api", stand_in->Url(), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  ASSERT_EQ(Ping(server, "key-A").status, 200);
  // The service closed key-A's connection.
  ASSERT_TRUE(stand_in->WaitForStraySends(1));

  Replace(stranger->CertificatePem());
  bool followed = false;
  for (int i = 0; !followed && i < 300; ++i) {
    followed = Ping(server, "key-new-" + std::to_string(i)).status != 200;
    if (!followed) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(followed) << "a new caller still trusted the earlier file";
  const std::size_t served = fake.Requests(Base::Api, "GET", "/ping").size();
  const int connections = stand_in->Connections();
  const Answer again = Ping(server, "key-A");
  EXPECT_NE(again.status, 200) << again.body;
  EXPECT_EQ(stand_in->Connections(), connections + 1) << "no new connection";
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/ping").size(), served);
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
