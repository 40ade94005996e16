// The prescription routes through the real route table against the fake service: signing into
// a QR code or a link, and verifying a link against its signed event log.
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "operations/erx/chmed.hpp"
#include "operations/erx/event.hpp"
#include "operations/erx/verification.hpp"
#include "server/route_fixture.hpp"
#include "support/erx_test_support.hpp"
#include "support/external_tool.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;
using test_support::RunTool;

constexpr std::string_view kPrescriptionSigner = "Dr. Anna Muster";
constexpr std::int64_t kSignedAt = 1735689600;

operations::erx::Event LogEvent(std::string id, std::string type, int day) {
  operations::erx::Event e;
  e.ID = std::move(id);
  e.Type = std::move(type);
  e.Actor = "doc";
  e.Timestamp = json::Time(json::Time::TimePoint(std::chrono::seconds(erx_test::UTC(2025, 3, day))));
  return e;
}

// The width and height in the IHDR chunk of a PNG; {0, 0} when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(std::string_view png) {
  if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// A prescription "rx-1" whose signing the fake answers with a real signature of the service's
// key, and whose signed event log the prescription storage holds.
class PrescriptionRoutes : public LocalApiRoutes {
 protected:
  PrescriptionRoutes() {
    auto gz = RunTool({"gzip", "-c"}, R"({"Id":"rx-1","Patient":{"FName":"Anna"}})");
    chmed = "CHMED16A1" + RunTool({"base64", "-w0"}, gz.output).output;
    service_key = erx_test::NewECKey();
    root_key = erx_test::NewECKey();
    root = erx_test::MakeCert({.common_name = "Root", .ca = true}, root_key, nullptr, nullptr);
    leaf_key = erx_test::NewECKey();
    leaf = erx_test::MakeCert({.common_name = "Signer", .serial = 2}, leaf_key, root, root_key);

    // ECDSA signatures differ from one signing to the next: the service signs once.
    auto digest = operations::erx::hashSHA256(operations::erx::ContentHash(chmed) + std::string(kPrescriptionSigner) +
                                              std::to_string(kSignedAt));
    const std::string sig = erx_test::SignDigestDER(
        service_key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    nlohmann::json signed_answer = {{"signature", encoding::HexEncode(encoding::AsBytes(sig))},
                                    {"signer", kPrescriptionSigner},
                                    {"timestamp", kSignedAt}};
    fake.On(Base::Api, "POST", "/eprescription/sign/rx-1", Answer::Json(200, signed_answer.dump()));
    fake.On(Base::Api, "GET", "/eprescription/keys",
            Answer::Json(200, nlohmann::json::array({{{"key", erx_test::PublicKeyPEM(service_key)}}}).dump()));
    fake.On(Base::Api, "GET", "/eprescription/.well-known/event-signing-root-keys.json",
            Answer::Json(200, nlohmann::json{{"data", {erx_test::PEM(root)}}}.dump()));

    events = {LogEvent("e1", "create", 1), LogEvent("e2", "lock", 2), LogEvent("e3", "revoke", 3)};
    events[0].PrescriptionHash = operations::erx::ContentHash(chmed);
    erx_test::ChainAndSign(events, {leaf}, leaf_key);
  }

  // The storage holds `stored`; the service's detail (main or partner base) names the last
  // event of the signed log.
  void ServeLog(const std::vector<operations::erx::Event>& stored) {
    std::string body;
    for (const auto& e : stored) body += erx_test::Chunk(ToJson(e).dump());
    fake.On(Base::Store, "GET", "/bucket/eprescription/document/rx-1", Answer{200, {{"Nvta-Version", "3"}}, body});
    const std::string detail =
        R"({"events":[],"data":{"locked":true},"last_event_hash":")" + events.back().ChainHash + R"(","version":"3"})";
    for (Base base : {Base::Api, Base::Partner}) fake.On(base, "GET", "/eprescription/rx-1", Answer::Json(200, detail));
  }

  // The signed link, through the create route.
  std::string SignedLink() {
    CurlRun run = Call("POST", "/ePrescription/create?output-format=data", {}, chmed);
    EXPECT_EQ(run.status, 200) << run.body;
    if (run.status != 200) return {};
    return OrderedJson::parse(run.body)["SignedPrescriptionData"];
  }

  std::string chmed;
  erx_test::Key service_key, root_key, leaf_key;
  erx_test::Cert root, leaf;
  std::vector<operations::erx::Event> events;
};

// Without query the answer is the QR code as a 600 by 600 PNG that decodes to the signed link;
// "size" chooses the side. The signing goes to the main API whatever the caller's prefix.
TEST_F(PrescriptionRoutes, CreateAnswersTheQrCodeOfTheSignedLink) {
  const std::string link = SignedLink();
  ASSERT_TRUE(link.starts_with(kSignedPrescriptionBase + "/#")) << link;
  EXPECT_NE(link.find("&i=Dr.+Anna+Muster&t=1735689600&s="), std::string::npos) << link;

  struct Case {
    std::string query;
    std::string authorization;
    std::uint32_t side;
  };
  const std::vector<Case> cases = {{"", "", 600}, {"?size=300", "", 300}, {"", "Bearer qax:Q", 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + c.authorization);
    fake.ClearJournal();
    CurlRun run = Call("POST", "/ePrescription/create" + c.query, AuthorizedAs(c.authorization), chmed);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(PngSize(run.body), std::make_pair(c.side, c.side));
    test_support::ScratchDir dir;
    auto scan = RunTool({"zbarimg", "--quiet", "--raw", dir.Put("qr.png", run.body).string()});
    ASSERT_EQ(scan.status, 0) << scan.errors;
    EXPECT_EQ(scan.output, link + "\n");
    auto signs = fake.Requests(Base::Api, "POST", "/eprescription/sign/rx-1");
    ASSERT_EQ(signs.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(signs[0].body)["hash"], operations::erx::ContentHash(chmed));
    EXPECT_TRUE(fake.Requests(Base::Partner).empty());
  }
}

// Signing refusals: a prescription signed before answers 409, an output format other than
// "data" and "qrcode" 500, both as structured errors.
TEST_F(PrescriptionRoutes, CreateRefusals) {
  struct Case {
    std::string query;
    Answer sign;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"", Answer::Json(409, R"({"message":"exists"})"), 409, "prescription_already_exists"},
      {"?output-format=png", Answer::Status(200), 500, "unknown_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fake.On(Base::Api, "POST", "/eprescription/sign/*", c.sign);
    CurlRun run = Call("POST", "/ePrescription/create" + c.query, {}, chmed);
    EXPECT_EQ(run.status, c.status) << run.body;
    EXPECT_EQ(OrderedJson::parse(run.body)["error_code"], c.code) << run.body;
  }
}

// Verification answers 200 with the findings: the intact log is valid, a log changed after it
// was signed is not; the detail look-up follows the caller's prefix.
TEST_F(PrescriptionRoutes, VerifyReportsATamperedLogAsInvalid) {
  const std::string link = SignedLink();
  ASSERT_FALSE(link.empty());
  auto changed = events;
  changed[1].ActorName = "someone else";
  auto dropped = events;
  dropped.erase(dropped.begin() + 1);
  struct Case {
    std::string name;
    std::vector<operations::erx::Event> stored;
    std::string authorization;
    Base detail_base;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"intact", events, "", Base::Api, true},
      {"intact through the partner network", events, "Bearer qax:Q", Base::Partner, true},
      {"changed event", changed, "", Base::Api, false},
      {"dropped event", dropped, "", Base::Api, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    ServeLog(c.stored);
    CurlRun run = Call("POST", "/ePrescription/verify", AuthorizedAs(c.authorization), link);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    OrderedJson result = OrderedJson::parse(run.body);
    EXPECT_EQ(result["valid"], c.valid) << run.body;
    EXPECT_EQ(result["prescription_id"], "rx-1");
    const OrderedJson& findings = result["tampering_detection_result"];
    EXPECT_EQ(findings["prescription_url_valid"], true) << run.body;
    EXPECT_EQ(findings["prescription_hash_check_passed"], true) << run.body;
    EXPECT_EQ(findings["logs_check_passed"], c.valid) << run.body;
    EXPECT_EQ(fake.Requests(c.detail_base, "GET", "/eprescription/rx-1").size(), 1u);
  }
}

// Without a prescription storage in the service's configuration, lock and unlock say so plainly
// instead of failing on a broken address.
TEST_F(LocalApiRoutes, LockAndUnlockSayWhenNoPrescriptionStorageIsConfigured) {
  fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{},"eprescription_storage":""})"));
  for (const char* route : {"/ePrescription/lock/rx-1", "/ePrescription/unlock/rx-1"}) {
    SCOPED_TRACE(route);
    CurlRun run = Call("POST", route, {"Content-Type: application/json"}, R"({"reason":"check"})");
    EXPECT_NE(run.body.find("no prescription storage is configured"), std::string::npos) << run.body;
    EXPECT_EQ(run.body.find("Bad scheme"), std::string::npos) << run.body;
  }
  EXPECT_TRUE(fake.Requests(Base::Store).empty());
}

}  // namespace
}  // namespace norvanta::server_test
