// A requested signature place: emptiness, its JSON text and its pending representation.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/records/add_file_params.hpp"
#include "operations/records/signature_position.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

TEST(SignaturePosition, EmptyOnlyWhenEveryMemberIsZero) {
  EXPECT_TRUE(SignaturePosition{}.IsEmpty());
  SignaturePosition negative_zero;
  // Negative zero compares equal to zero, so it must count as unset even though its bits differ.
  negative_zero.Llx = -0.0;
  EXPECT_TRUE(negative_zero.IsEmpty());

  // Each entry sets a single member, so one forgotten in the emptiness check fails under its own
  // name. Values such as -1 and 1e-9 show that the check is for exactly zero, with no tolerance
  // and no regard to sign.
  const std::vector<std::pair<std::string, std::function<void(SignaturePosition&)>>> one_member = {
      {"PageNo", [](SignaturePosition& p) { p.PageNo = 1; }},
      {"Llx", [](SignaturePosition& p) { p.Llx = 0.5; }},
      {"Lly", [](SignaturePosition& p) { p.Lly = -1; }},
      {"Height", [](SignaturePosition& p) { p.Height = 1e-9; }},
      {"Rotate", [](SignaturePosition& p) { p.Rotate = 180; }},
      {"Positioning", [](SignaturePosition& p) { p.Positioning = "relative"; }},
      {"Placeholder", [](SignaturePosition& p) { p.Placeholder = "Sig"; }},
      {"LegalWeight", [](SignaturePosition& p) { p.LegalWeight = "ses"; }},
      {"Jurisdiction", [](SignaturePosition& p) { p.Jurisdiction = "eidas"; }},
  };
  for (const auto& [name, set] : one_member) {
    SignaturePosition p;
    set(p);
    EXPECT_FALSE(p.IsEmpty()) << name;
    EXPECT_FALSE(p.String().empty()) << name;
  }
}

TEST(SignaturePosition, ZeroPositionIsTheEmptyTextNotAnEmptyObject) {
  // Callers can tell an unset position by its empty text; "{}" would look like a position that was
  // given.
  EXPECT_EQ(SignaturePosition{}.String(), "");
  SignaturePosition p;
  p.PageNo = 2;
  p.Llx = 100.5;
  EXPECT_EQ(p.String(), R"({"pageNo":2,"llx":100.5})");
}

TEST(SignaturePosition, UnwritableFloatGivesEmptyTextAndAnErrorRecord) {
  // The capture must be in place before String is called, since that call writes the record looked
  // for below.
  test_support::LogCapture logs(logs::Level::Error);
  SignaturePosition p;
  p.PageNo = 1;
  // JSON has no way to write NaN or infinity, so encoding fails. String can hand back nothing but
  // text, so the cause is found in the log and the result is empty, even though the page number is
  // valid.
  p.Llx = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(p.String(), "");
  EXPECT_NE(logs.Text().find("Marshalling signature position"), std::string::npos) << logs.Text();
  EXPECT_NE(logs.Text().find("signature_position"), std::string::npos) << logs.Text();

  // The same holds for the representation: an infinite coordinate leaves its Position empty
  // instead of half written.
  p.Llx = std::numeric_limits<double>::infinity();
  EXPECT_EQ(p.ToRepresentation().Position, "");
}

TEST(SignaturePosition, RepresentationIsPendingWithoutSignOrder) {
  // A position without any member still gives a representation with a status, so pending says
  // nothing about whether a place was set.
  auto zero = SignaturePosition{}.ToRepresentation();
  EXPECT_EQ(zero.Position, "");
  EXPECT_EQ(zero.Status, "pending");
  EXPECT_FALSE(zero.SignOrder.has_value());

  SignaturePosition p;
  p.PageNo = 4;
  p.LegalWeight = "qes";
  p.Jurisdiction = "zertes";
  auto r = p.ToRepresentation();
  // Weight and jurisdiction stay in the position text and are also copied into members of their
  // own.
  EXPECT_EQ(r.Position, R"({"pageNo":4,"legalWeight":"qes","jurisdiction":"zertes"})");
  EXPECT_EQ(r.LegalWeight, "qes");
  EXPECT_EQ(r.Jurisdiction, "zertes");
  EXPECT_EQ(r.Status, "pending");
}

TEST(AddFileParams, ActsAsItsReferenceAndItsPosition) {
  AddFileParams f;
  // Link and page number are set on the same object: the id comes from the link, while the
  // position text shows only the page.
  f.URL = "https://archive.example/d/XyZ12345678#key=abc";
  f.PageNo = 2;
  EXPECT_EQ(f.GetID(), "XyZ12345678");
  EXPECT_EQ(f.ID, "XyZ12345678");
  EXPECT_EQ(f.String(), R"({"pageNo":2})");
  EXPECT_FALSE(f.HaveDocument());
}

}  // namespace
}  // namespace norvanta::operations
