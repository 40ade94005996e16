/*
 * Tests how a signature dictionary is filled in and how a visible signature card is placed on a
 * page. The dictionary tests build QPDF objects in memory, hand them to a setter, a parser or the
 * handler, and check the outcome. The placement tests store options as JSON in a fixture PDF, run
 * AddPdfSignaturePrepare on it, then reopen the prepared document to inspect the field's widget
 * and card image. In the handler test order matters: InitSignature shapes the dictionary, and
 * Hashes is read only after the digest has been written and passed to Sign.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "../pdf_test_support.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "pdf/signing/signature_handler.hpp"

namespace norvanta::pdf::signing {
namespace {

struct ReasonCase {
  const char* name;
  model::SignatureOptions options;
  std::string want_name;
  std::string want_reason;
};

// Pins the fallbacks. The name is Name, else Email. A given Reason wins even for a seal; otherwise
// a seal takes the fixed text, and other weights put an identity into the format: Username if set,
// else the mobile number for aes or the email for ses and qes.
TEST(SignatureDictionary, NameAndReason) {
  const ReasonCase cases[] = {
      {"given reason wins",
       {.Name = "Ann", .Email = "a@x", .LegalWeight = "seal", .Reason = "Approved"},
       "Ann",
       "Approved"},
      {"email when no name", {.Email = "a@x", .LegalWeight = "ses"}, "a@x", "a@x signed via"},
      {"username first",
       {.Name = "Ann", .Username = "ann", .Email = "a@x", .MobileNumber = "+41", .LegalWeight = "aes"},
       "Ann",
       "ann signed via"},
      {"aes names the mobile",
       {.Name = "Ann", .Email = "a@x", .MobileNumber = "+41 79", .LegalWeight = "aes"},
       "Ann",
       "+41 79 signed via"},
      {"qes names the email",
       {.Name = "Ann", .Email = "a@x", .MobileNumber = "+41", .LegalWeight = "qes"},
       "Ann",
       "a@x signed via"},
      {"seal has no identity", {.Name = "Ann", .Email = "a@x", .LegalWeight = "seal"}, "Ann", "sealed"},
      {"non-ascii text", {.Name = "Zoë Ωmega", .Email = "z@x", .LegalWeight = "ses"}, "Zoë Ωmega", "z@x signed via"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    QPDFObjectHandle sig = QPDFObjectHandle::newDictionary();
    setSignatureNameAndReason(sig, c.options, "%s signed via", "sealed");
    const std::string name = sig.getKey("/Name").getStringValue();
    ASSERT_GE(name.size(), 2u);
    // getStringValue returns the raw bytes, so the byte order mark is visible here; getUTF8Value
    // below decodes the text.
    EXPECT_EQ(name.substr(0, 2), "\xFE\xFF");  // always UTF-16BE
    EXPECT_EQ(sig.getKey("/Name").getUTF8Value(), c.want_name);
    EXPECT_EQ(sig.getKey("/Reason").getUTF8Value(), c.want_reason);
  }
}

// The third proof would close the string and add a second member if it were pasted in raw;
// escaped, it stays one value.
TEST(SignatureDictionary, IdentityProofIsJsonEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"abc-123", R"({"identity_proof":"abc-123"})"},
      {R"(a"b\c)", R"({"identity_proof":"a\"b\\c"})"},
      {"x\"},\"admin\":\"1", R"({"identity_proof":"x\"},\"admin\":\"1"})"},
  };
  for (const auto& [proof, want] : cases) {
    QPDFObjectHandle sig = QPDFObjectHandle::newDictionary();
    setSignatureIdentityProof(sig, {.IdentityProof = proof});
    EXPECT_EQ(sig.getKey("/ContactInfo").getStringValue(), want);
    // Checks the table itself: the expected text must parse back to the proof it was written for.
    EXPECT_EQ(nlohmann::json::parse(want)["identity_proof"], proof);
  }
  QPDFObjectHandle none = QPDFObjectHandle::newDictionary();
  // With no proof the key is left out, rather than written with an empty value.
  setSignatureIdentityProof(none, {});
  EXPECT_FALSE(none.hasKey("/ContactInfo"));
}

TEST(SignatureDictionary, ParseByteRange) {
  auto ok = parseByteRange(QPDFObjectHandle::parse("[0 100 165636 50]"));
  ASSERT_TRUE(ok);
  // The input holds offset and length pairs, the result start and end offsets: the second range
  // becomes 165636 to 165636 + 50 = 165686.
  EXPECT_EQ(*ok, (std::array<std::int64_t, 4>{0, 100, 165636, 165686}));
  const std::pair<const char*, const char*> bad[] = {
      {"null", "byte range cannot be nil"},
      {"[0 1 2]", "invalid byte range length"},
      {"[0 1 2 3 4]", "invalid byte range length"},
      {"[0 1 /x 3]", "invalid byte range value"},
  };
  for (const auto& [text, message] : bad) {
    auto r = parseByteRange(QPDFObjectHandle::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().Text(), message);
  }
}

TEST(SignatureDictionary, HandlerShapesTheSignature) {
  norvantaSignatureHandler handler;
  // /Reference is present beforehand so that its removal by InitSignature can be seen.
  QPDFObjectHandle sig = QPDFObjectHandle::parse("<< /Type /Sig /Reference [1 2] >>");
  handler.InitSignature(sig);
  EXPECT_EQ(sig.getKey("/Filter").getName(), "/Adobe.PPKLite");
  EXPECT_EQ(sig.getKey("/SubFilter").getName(), "/ETSI.CAdES.detached");
  EXPECT_FALSE(sig.hasKey("/Reference"));
  EXPECT_EQ(sig.getKey("/Contents").getStringValue(), std::string(32767, '\0'));
  // IsApplicable does not mirror InitSignature: it declines the dictionary just shaped, yet
  // accepts one with a different filter and subfilter.
  EXPECT_FALSE(handler.IsApplicable(sig));
  EXPECT_TRUE(
      handler.IsApplicable(QPDFObjectHandle::parse("<< /Filter /Adobe.PPKMS /SubFilter /adbe.pkcs7.detached >>")));

  NorvantaHasher digest = handler.NewDigest();
  ASSERT_TRUE(digest.Write(std::string_view("abc")));
  ASSERT_TRUE(handler.Sign(sig, digest));
  ASSERT_EQ(handler.Hashes.size(), 2u);
  // The order is part of the contract: SHA-512 of "abc" comes first, SHA-256 second, both as
  // lowercase hex.
  EXPECT_EQ(
      handler.Hashes[0].Value,
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
      "e80e2a9ac94fa54ca49f");
  EXPECT_EQ(handler.Hashes[1].Value, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Large writes hash on two threads; the result is that of one pass.
TEST(SignatureDictionary, HasherLargeWritesMatchSmallOnes) {
  std::string data(3 << 20, '\0');
  // i * 31 alone repeats every 256 bytes. The shifted term makes neighbouring 4096-byte pieces
  // differ (byte 0 is 0, byte 4096 is 8), so swapped pieces would change the hash.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 9));
  NorvantaHasher whole, pieces;
  ASSERT_EQ(*whole.Write(std::string_view(data)), data.size());
  for (size_t at = 0; at < data.size(); at += 4096) ASSERT_TRUE(pieces.Write(std::string_view(data).substr(at, 4096)));
  EXPECT_EQ(*whole.Sha512Hex(), *pieces.Sha512Hex());
  EXPECT_EQ(*whole.Sha256Hex(), *pieces.Sha256Hex());
}

std::string WithOptions(const nlohmann::ordered_json& options, int pages = 1) {
  test_support::FixtureOptions f;
  f.pages = pages;
  f.info["/NorvantaDocumentOptions"] = options.dump();
  return test_support::MakeFixturePdf(f);
}

// The widget of the one signature field of a prepared document.
// The first field of the PDF; qpdf reads from `pdf`, which must outlive `q`.
QPDFObjectHandle Widget(QPDF& q, const std::string& pdf) {
  q.processMemoryFile("doc", pdf.data(), pdf.size());
  return q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
}

TEST(SignaturePlacement, Placeholders) {
  // A rectangle is two opposite corners, not an origin and a size. "ceo" gives them in reverse,
  // and "flat" has x = 100 in both, so its width is zero.
  const nlohmann::ordered_json stored = {{"signaturePlacement", "placeholder"},
                                         {"placeholderPositions",
                                          {{"ceo", {{"pageNumber", 2}, {"rectangle", {300, 200, 100, 150}}}},
                                           {"flat", {{"pageNumber", 1}, {"rectangle", {100, 100, 100, 150}}}}}}};
  const std::string pdf = WithOptions(stored, 2);
  // Each call opens a new stream, because preparing reads from it.
  auto prepare = [&](std::string name) {
    std::istringstream in(pdf);
    model::SignaturePosition p;
    p.Placeholder = std::move(name);
    return AddPdfSignaturePrepare(in, {.Name = "Ann", .LegalWeight = "ses"}, p);
  };
  auto missing_name = prepare("");
  ASSERT_FALSE(missing_name);
  EXPECT_EQ(missing_name.error().Text(), "placeholder name required for SignaturePlacementPlaceholder");
  auto unknown = prepare("cfo");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "signature placeholder 'cfo' not found in document metadata");
  EXPECT_FALSE(prepare("flat")) << "a card of no width";

  auto ok = prepare("ceo");
  ASSERT_TRUE(ok) << ok.error().Text();
  std::ostringstream out;
  out << ok->Document.rdbuf();
  // Declared before q, so it is destroyed after it.
  const std::string bytes = out.str();
  QPDF q;
  QPDFObjectHandle widget = Widget(q, bytes);
  EXPECT_EQ(widget.getKey("/T").getUTF8Value(), "zv_sig;v1;p2;s1");
  std::vector<double> rect;
  for (auto v : widget.getKey("/Rect").aitems()) rect.push_back(v.getNumericValue());
  EXPECT_EQ(rect, (std::vector<double>{100, 150, 300, 200})) << "the rectangle is normalised";
  QPDFObjectHandle image =
      widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/XObject").getKey("/Card").getDict();
  // 200 / 72 * 200 is 555.6, cut to 555 rather than rounded.
  EXPECT_EQ(image.getKey("/Width").getIntValue(), 555);  // 200 points at 200 pixels per inch
  EXPECT_TRUE(image.getKey("/SMask").isStream());
  // 555 / 2.5 = 222. The height follows from the width, not from the rectangle, whose 50 points
  // would give only 138 pixels.
  EXPECT_EQ(image.getKey("/Height").getIntValue(), 222);  // always 2.5 times as wide as high
}

// Here the position comes from the caller: a corner and a height, with no width set.
TEST(SignaturePlacement, ManualRotation) {
  const std::string pdf = WithOptions({{"signaturePlacement", "manual"}});
  model::SignaturePosition p;
  p.PageNo = 1;
  p.Llx = 50;
  p.Lly = 50;
  p.Height = 40;
  for (std::int64_t rotate : {0, 90}) {
    SCOPED_TRACE(rotate);
    p.Rotate = rotate;
    std::istringstream in(pdf);
    auto prepared = AddPdfSignaturePrepare(in, {.Name = "Ann", .LegalWeight = "ses"}, p);
    ASSERT_TRUE(prepared) << prepared.error().Text();
    std::ostringstream out;
    out << prepared->Document.rdbuf();
    const std::string bytes = out.str();
    QPDF q;
    QPDFObjectHandle widget = Widget(q, bytes);
    QPDFObjectHandle image =
        widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/XObject").getKey("/Card").getDict();
    // These are the image's own pixel sizes, so the turn must show in the picture itself, not just
    // in how it is drawn.
    const auto width = image.getKey("/Width").getIntValue(), height = image.getKey("/Height").getIntValue();
    if (rotate == 0) {
      EXPECT_GT(width, height);
    } else {
      EXPECT_LT(width, height) << "a quarter-turned card stands upright";
    }
  }
  // WithOptions makes one page by default, so page 7 does not exist.
  p.PageNo = 7;
  std::istringstream in(pdf);
  EXPECT_FALSE(AddPdfSignaturePrepare(in, {.Name = "Ann"}, p)) << "no such page";
}

}  // namespace
}  // namespace norvanta::pdf::signing
