// The writing operations against the fake service: signing into a link or its QR code, and the
// version-conditioned event calls with their error mappings.
#include "operations/erx/erx_operations.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "fake/fake_service.hpp"
#include "operations/erx/chmed.hpp"
#include "operations/erx/qr_code.hpp"
#include "platform/config/config.hpp"
#include "platform/errors/error.hpp"
#include "support/erx_test_support.hpp"
#include "support/external_tool.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations::erx {
namespace {

using fake::Answer;
using fake::Base;
using test_support::RunTool;

// Signs prescriptions and sends event calls through ERxOperations to a fake service. The fixture
// prepares a client, the operations object and one encoded prescription text. Each test first
// registers the answers it needs, then makes the call, then checks both the returned Result and
// the requests the fake recorded. Signing talks to the Api base. The revoke, lock, unlock and
// dispense calls read a version from Store and send it on to Partner.
class ERxOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = erx_test::FakeServiceClient(fake_, "Bearer token");
    ops_ = std::make_unique<ERxOperations>(*client_, "https://erx.example", fake_.Url(Base::Store));
    // The id "rx-9" exists only inside the compressed JSON, so the sign route for rx-9 can be hit
    // only if SignERx unpacks the text.
    auto gz = RunTool({"gzip", "-c"}, R"({"Id":"rx-9"})");
    text_ = "CHMED16A1" + RunTool({"base64"}, gz.output).output;  // wrapped, ends with a line break
  }

  // Each call reads text_ through a fresh stream, so a test can sign the same prescription several
  // times.
  Result<std::string> Sign(std::string format, int size = 0) {
    std::istringstream in(text_);
    return ops_->SignERx(ctx_, in, format, size, "integrator");
  }

  std::string ErrorCode(const Err& err) { return errors::GetErrorCode(err); }

  Context ctx_;
  fake::FakeService fake_;
  std::shared_ptr<api::Client> client_;
  std::unique_ptr<ERxOperations> ops_;
  std::string text_;
};

TEST_F(ERxOperationsTest, SignsIntoTheLink) {
  fake_.On(Base::Api, "POST", "/eprescription/sign/rx-9",
           Answer::Json(200, R"({"signature":"3044abcd","signer":"Dr. A B","timestamp":1735689600})"));
  auto link = Sign("data", 300);
  ASSERT_TRUE(link) << link.error().Text();
  // The expected link is built from LinkText because text_ itself ends with a line break. In the
  // signer's name spaces turn into plus signs, so "Dr. A B" becomes "Dr.+A+B".
  EXPECT_EQ(*link, "https://erx.example/#" + LinkText(text_) + "&i=Dr.+A+B&t=1735689600&s=3044abcd");
  auto requests = fake_.Requests(Base::Api, "POST");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["hash"], ContentHash(text_));
  // The integrator name passed to SignERx must stay out of the request body.
  EXPECT_EQ(requests[0].body.find("integrator"), std::string::npos);
}

TEST_F(ERxOperationsTest, QRCodeDecodesToTheLink) {
  fake_.On(Base::Api, "POST", "/eprescription/sign/rx-9",
           Answer::Json(200, R"({"signature":"3044abcd","signer":"Dr. A B","timestamp":1735689600})"));
  // The same canned answer serves both formats, so this link is exactly what the QR codes below
  // must contain.
  auto link = Sign("data");
  ASSERT_TRUE(link);
  for (int size : {0, 300}) {
    SCOPED_TRACE(size);
    auto png = Sign("qrcode", size);
    ASSERT_TRUE(png) << png.error().Text();
    test_support::ScratchDir dir;
    auto path = dir.Put("qr.png", *png);
    auto scan = RunTool({"zbarimg", "--quiet", "--raw", path.string()});
    ASSERT_EQ(scan.status, 0) << scan.errors;
    // zbarimg ends the decoded text with a line break, hence the one added here.
    EXPECT_EQ(scan.output, *link + "\n");
    auto info = RunTool({"file", path.string()});
    // Size 0 selects the default side of 600 pixels, while 300 is used as given.
    int side = size == 0 ? 600 : 300;
    EXPECT_NE(info.output.find(std::to_string(side) + " x " + std::to_string(side)), std::string::npos) << info.output;
  }
  // Too small for the code's modules: the error names the step, the log keeps the link out.
  test_support::LogCapture logs;
  auto tiny = Sign("qrcode", 20);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(errors::GetError(tiny.error())->Message, "unable to generate QR code");
  EXPECT_NE(logs.Text().find("Could not generate QR code for signed eRx"), std::string::npos);
  EXPECT_EQ(logs.Text().find("erx.example"), std::string::npos);
  EXPECT_NE(logs.Text().find("content_hash"), std::string::npos);
}

TEST_F(ERxOperationsTest, SigningRefusals) {
  fake_.On(Base::Api, "POST", "/eprescription/sign/rx-9", Answer::Json(409, R"({"message":"exists"})"));
  // Formats match by exact case: "qrcode" works elsewhere, "QRCODE" is refused.
  for (const char* format : {"", "QRCODE", "png"}) {
    auto bad = Sign(format);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "no valid outputFormat given");
  }
  // The refusal comes before any network call, although a sign route is registered.
  EXPECT_TRUE(fake_.Requests(Base::Api).empty());
  auto exists = Sign("data");
  ASSERT_FALSE(exists);
  EXPECT_EQ(ErrorCode(exists.error()), "prescription_already_exists");
}

TEST_F(ERxOperationsTest, EventCallsCarryTheStorageVersion) {
  // The version header of this answer is what the later calls must repeat in If-Match.
  fake_.On(Base::Store, "GET", "/bucket/eprescription/document/rx-9", Answer{200, {{"Nvta-Version", "12"}}, ""});
  fake_.On(Base::Partner, "POST", "/eprescription/revoke/rx-9", Answer::Status(200));
  fake_.On(Base::Partner, "POST", "/eprescription/lock/rx-9", Answer::Status(200));
  fake_.On(Base::Partner, "POST", "/eprescription/unlock/rx-9", Answer::Status(500));
  // The same status maps differently by operation: 409 means prescription_already_exists when
  // signing, but event_cancelled here.
  fake_.On(Base::Api, "POST", "/eprescription/cancel/rx-9/event/*", Answer::Json(409, R"({"message":"x"})"));

  ASSERT_TRUE(ops_->RevokeERx(ctx_, "rx-9", 1));
  EXPECT_EQ(fake_.Requests(Base::Partner, "POST", "/eprescription/revoke/rx-9").at(0).Header("If-Match"), "12");

  ASSERT_TRUE(ops_->LockERx(ctx_, "rx-9", "checking"));
  auto lock = fake_.Requests(Base::Partner, "POST", "/eprescription/lock/rx-9").at(0);
  EXPECT_EQ(lock.Header("If-Match"), "12");
  EXPECT_EQ(nlohmann::json::parse(lock.body)["reason"], "checking");
  auto unlock = ops_->UnlockERx(ctx_, "rx-9", "done");
  ASSERT_FALSE(unlock);
  EXPECT_EQ(ErrorCode(unlock.error()), "unknown_error");

  auto cancelled = ops_->CancelERx(ctx_, "rx-9", "ev-1", 0);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(ErrorCode(cancelled.error()), "event_cancelled");
  // Registering the route again replaces the 409 answer, so the next call sees the 404.
  fake_.On(Base::Api, "POST", "/eprescription/cancel/rx-9/event/*", Answer::Json(404, R"({"message":"x"})"));
  EXPECT_EQ(ErrorCode(ops_->CancelERx(ctx_, "rx-9", "ev-1", 0).error()), "event_not_found");

  // A prescription the storage does not know is written at version "0".
  fake_.On(Base::Store, "GET", "/bucket/eprescription/document/rx-9", Answer::Status(404));
  fake_.On(Base::Partner, "POST", "/eprescription/dispense/rx-9", Answer::Status(200));
  ASSERT_TRUE(ops_->DispenseERx(ctx_, "rx-9", api::Dispenses{{"m1", 1, "", 0}}, true));
  auto dispense = fake_.Requests(Base::Partner, "POST", "/eprescription/dispense/rx-9").at(0);
  EXPECT_EQ(dispense.Header("If-Match"), "0");
  // The final true argument of DispenseERx travels as this query parameter, not in If-Match.
  EXPECT_EQ(dispense.Query(), "force=true");
}

}  // namespace
}  // namespace norvanta::operations::erx
