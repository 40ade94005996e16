/*
 * Pins the exact JSON text that DocumentOptions is written as and read from. Most tests go through
 * Text, which marshals, and Parse, which unmarshals; a round trip marshals the parsed value again
 * and compares it with the stored text, so a change in member order, omitted defaults, escaping or
 * number format shows up as a string difference. Inputs that have to be refused call Unmarshal or
 * Marshal directly, because the two helpers count a failure as a test failure. The last test
 * leaves JSON aside and checks what two copies of the options share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pdf/model/document_options.hpp"
#include "pdf/model/json_codec.hpp"

using namespace norvanta;
using namespace norvanta::pdf::model;

namespace {

// The error text is evaluated only when the expectation fails, so error() is not called on a good
// result. After a failure the test goes on with an empty string instead of dereferencing the
// missing value.
std::string Text(const DocumentOptions& options) {
  auto text = Marshal(options);
  EXPECT_TRUE(text) << text.error().Text();
  return text ? *text : std::string();
}

// A failed parse returns default options, which marshal to the smallest form. The expectation is
// therefore what tells a failure from a document that really holds no options.
DocumentOptions Parse(const std::string& text) {
  auto options = Unmarshal<DocumentOptions>(text);
  EXPECT_TRUE(options) << text << ": " << options.error().Text();
  return options ? *options : DocumentOptions{};
}

TEST(DocumentOptionsJson, SmallestFormHoldsOnlyTheArchiveLink) {
  DocumentOptions empty;
  EXPECT_EQ(Text(empty), R"({"digitalArchive":{"uri":""}})");
  DocumentOptions read = Parse(R"({"digitalArchive":{"uri":""}})");
  EXPECT_EQ(Text(read), R"({"digitalArchive":{"uri":""}})");
}

TEST(DocumentOptionsJson, FullFormKeepsTheFileOrder) {
  DocumentOptions o;
  o.Locale = "de";
  o.Branding = "acme";
  auto& da = o.DigitalArchiveOptions;
  da.Uri = "https://archive.example/d/F1";
  da.AddQrCode = true;
  da.QrCodeUri = "https://archive.example/d/F1#k";
  // The pointer starts out null, so the object has to exist before the braced values are assigned
  // through it.
  da.QrCodePlacement = std::make_shared<VellumarkQROptions>();
  *da.QrCodePlacement = {0.1, 20.5, 2, "relative", 1e-7};
  da.EncryptionKey = "00ff";
  da.EncryptionKeyPassword = "pw";
  da.PasswordEncryptionAlgorithm = "xor-b58";
  da.EncryptedEncryptionKey = "abcd";
  o.SignaturePlacement = "placeholder";
  o.SignatureCount = 2;
  o.SignatureCountMax = 6;
  o.SignaturePageStart = 3;
  o.SignaturePageEnd = 4;
  o.SignaturePageColumns = -1;
  // Inserted before "Alpha" but expected after it: the placeholders are written in key order, not
  // insertion order. The 1e21 is expected back as 1e+21, while 100.25 keeps its plain form.
  o.PlaceholderPositions["zeta"] = PlaceholderInfo{1, {0, 0, 100.25, 1e21}};
  o.PlaceholderPositions["Alpha"] = PlaceholderInfo{2, {}};
  // Occurrence 0, the empty texts and false are left out, so this anchor shrinks to its id and
  // anchor members. The next one sets all eight members and shows each of their JSON names.
  o.SignatureAnchors.push_back({"s1", "Sign here", 0, "", "", "", "", false});
  o.SignatureAnchors.push_back({"s2", "B", 2, "1cm", "-2mm", "3in", "40pt", true});
  const std::string expected =
      R"({"locale":"de","branding":"acme","digitalArchive":{"uri":"https://archive.example/d/F1",)"
      R"("addQrCode":true,"qrCodeUri":"https://archive.example/d/F1#k","qrCodePlacement":)"
      R"({"llx":0.1,"lly":20.5,"page":2,"positioning":"relative","height":1e-7},)"
      R"("encryptionKey":"00ff","encryptionKeyPassword":"pw","passwordEncryptionAlgorithm":"xor-b58",)"
      R"("encryptedEncryptionKey":"abcd"},"signaturePlacement":"placeholder","signatureCount":2,)"
      R"("signatureCountMax":6,"signaturePageStart":3,"signaturePageEnd":4,"signaturePageColumns":-1,)"
      R"("placeholderPositions":{"Alpha":{"pageNumber":2,"rectangle":null},)"
      R"("zeta":{"pageNumber":1,"rectangle":[0,0,100.25,1e+21]}},)"
      R"("signatureAnchors":[{"id":"s1","anchor":"Sign here"},{"id":"s2","anchor":"B",)"
      R"("occurrence":2,"x":"1cm","y":"-2mm","w":"3in","h":"40pt","removeAnchor":true}]})";
  EXPECT_EQ(Text(o), expected);
  // Reading the text and writing it again catches a member that is written but not read, which the
  // comparison above would miss.
  EXPECT_EQ(Text(Parse(expected)), expected);
}

// An empty rectangle stays empty, an absent one null; a stored list of anchors that is empty
// is still left out.
TEST(DocumentOptionsJson, AnEmptyRectangleIsNotAnAbsentOne) {
  const std::string stored =
      R"({"digitalArchive":{"uri":""},"placeholderPositions":{"a":{"pageNumber":1,"rectangle":[]},)"
      R"("b":{"pageNumber":2,"rectangle":null}}})";
  DocumentOptions o = Parse(stored);
  EXPECT_FALSE(o.PlaceholderPositions.at("a").Rectangle.IsNull());
  EXPECT_TRUE(o.PlaceholderPositions.at("b").Rectangle.IsNull());
  EXPECT_EQ(Text(o), stored);
  EXPECT_EQ(Text(Parse(R"({"signatureAnchors":[]})")), R"({"digitalArchive":{"uri":""}})");
}

TEST(DocumentOptionsJson, QrPlacementAlwaysWritesItsCoordinates) {
  DocumentOptions o;
  // Zero coordinates and a zero height are still written, but the empty positioning text is
  // dropped.
  o.DigitalArchiveOptions.QrCodePlacement = std::make_shared<VellumarkQROptions>(VellumarkQROptions{0, 0, 1, "", 0});
  EXPECT_EQ(Text(o), R"({"digitalArchive":{"uri":"","qrCodePlacement":{"llx":0,"lly":0,"page":1,"height":0}}})");
}

TEST(DocumentOptionsJson, ArchiveLinkIsEscapedAndReadsBackUnchanged) {
  DocumentOptions o;
  o.DigitalArchiveOptions.Uri = "https://da.example/F#key=a&type=xor-b58<>\u2028ü";
  o.DigitalArchiveOptions.QrCodeUri = o.DigitalArchiveOptions.Uri;
  std::string text = Text(o);
  const std::string stored = R"(https://da.example/F#key=a\u0026type=xor-b58\u003c\u003e\u2028ü)";
  EXPECT_EQ(text, R"({"digitalArchive":{"uri":")" + stored + R"(","qrCodeUri":")" + stored + R"("}})");
  DocumentOptions back = Parse(text);
  EXPECT_EQ(back.DigitalArchiveOptions.Uri, o.DigitalArchiveOptions.Uri);
  EXPECT_EQ(back.DigitalArchiveOptions.QrCodeUri, o.DigitalArchiveOptions.Uri);
}

TEST(DocumentOptionsJson, ReadingMatchesNamesWithoutCaseAndIgnoresTheUnknown) {
  // The locale appears twice under different spellings, and the later one wins: "fr" is replaced
  // by "it".
  DocumentOptions o = Parse(R"({"LOCALE":"fr","locale":"it","Branding":"b","unknown":[1,{"x":2}],)"
                            R"("DigitalArchive":{"URI":"u","QrCodePlacement":{"PAGE":3,"LLX":1.5}},)"
                            R"("signaturecount":4,"signatureAnchors":null,"placeholderPositions":{"p":null}})");
  EXPECT_EQ(o.Locale, "it");
  EXPECT_EQ(o.Branding, "b");
  EXPECT_EQ(o.DigitalArchiveOptions.Uri, "u");
  ASSERT_TRUE(o.DigitalArchiveOptions.QrCodePlacement);
  EXPECT_EQ(o.DigitalArchiveOptions.QrCodePlacement->Page, 3u);
  EXPECT_EQ(o.DigitalArchiveOptions.QrCodePlacement->LLx, 1.5);
  EXPECT_EQ(o.SignatureCount, 4);
  EXPECT_TRUE(o.SignatureAnchors.empty());
  // A null placeholder still creates its map entry, unlike a null list of anchors, which reads as
  // empty.
  ASSERT_EQ(o.PlaceholderPositions.count("p"), 1u);

  // Null is accepted for a text, a number, a map, the pointer and the nested object alike, and
  // leaves each at its default, so both inputs write back as the smallest form.
  for (const char* text : {R"({"locale":null,"digitalArchive":{"qrCodePlacement":null},)"
                           R"("signatureCount":null,"placeholderPositions":null})",
                           R"({"digitalArchive":null})"}) {
    EXPECT_EQ(Text(Parse(text)), R"({"digitalArchive":{"uri":""}})") << text;
  }
}

TEST(DocumentOptionsJson, WrongTypesAreErrors) {
  // Each row is valid JSON with one value of the wrong kind or range. 9223372036854775808 is one
  // above the largest signed 64-bit number, and page refuses -1 because it is unsigned. The last
  // two rows have something other than an object at the top level.
  const char* cases[] = {
      R"({"locale":1})",
      R"({"signatureCount":"3"})",
      R"({"signatureCount":1.5})",
      R"({"signatureCount":9223372036854775808})",
      R"({"digitalArchive":[]})",
      R"({"digitalArchive":{"addQrCode":"true"}})",
      R"({"digitalArchive":{"qrCodePlacement":{"page":-1}}})",
      R"({"digitalArchive":{"qrCodePlacement":{"llx":"1"}}})",
      R"({"placeholderPositions":[]})",
      R"({"placeholderPositions":{"a":{"rectangle":["x"]}}})",
      R"({"signatureAnchors":[{"id":5}]})",
      R"({"signatureAnchors":{"id":"x"}})",
      R"([])",
      R"("text")",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Unmarshal<DocumentOptions>(text)) << text;
  }
  // The message gives the whole path from the type name down to the member, using the JSON names.
  // "0 or more" appears for page because it is unsigned; the signed signatureCount further below
  // gets the wording without it.
  auto r = Unmarshal<DocumentOptions>(R"({"digitalArchive":{"qrCodePlacement":{"page":"1"}}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "DocumentOptions.digitalArchive.qrCodePlacement.page: expected a whole number, 0 or more, got a text");
  // A complete object followed by more text is an error, not a successful read of the first part.
  EXPECT_FALSE(Unmarshal<DocumentOptions>(R"({"locale":"x"} trailing)"));
}

// Whole numbers are 64 bits wide: values beyond 32 bits read and write back unchanged.
TEST(DocumentOptionsJson, NumbersBeyond32BitsRoundTrip) {
  // The values sit just past the 32-bit limits or at the 64-bit ones. Page 4294967297 is 2^32 + 1
  // and would turn into 1 if it were cut to 32 bits; the page end and columns are the largest and
  // smallest signed 64-bit numbers.
  const std::string stored =
      R"({"digitalArchive":{"uri":"","qrCodePlacement":{"llx":0,"lly":0,"page":4294967297,"height":0}},)"
      R"("signatureCount":3000000000,"signatureCountMax":-3000000000,"signaturePageStart":2147483648,)"
      R"("signaturePageEnd":9223372036854775807,"signaturePageColumns":-9223372036854775808,)"
      R"("placeholderPositions":{"p":{"pageNumber":2147483648,"rectangle":null}},)"
      R"("signatureAnchors":[{"id":"a","anchor":"b","occurrence":5000000000}]})";
  DocumentOptions o = Parse(stored);
  EXPECT_EQ(o.SignatureCount, 3000000000);
  EXPECT_EQ(o.SignatureCountMax, -3000000000);
  EXPECT_EQ(o.DigitalArchiveOptions.QrCodePlacement->Page, 4294967297u);
  EXPECT_EQ(o.PlaceholderPositions.at("p").PageNumber, 2147483648);
  EXPECT_EQ(o.SignatureAnchors.at(0).Occurrence, 5000000000);
  EXPECT_EQ(Text(o), stored);
  // 1e30 is a whole number but exceeds 64 bits, so it has to be refused rather than clamped or
  // wrapped.
  auto r = Unmarshal<DocumentOptions>(R"({"signatureCount":1e30})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "DocumentOptions.signatureCount: expected a whole number, got the number 1e+30");
}

TEST(DocumentOptionsJson, NonFiniteFloatsCannotBeWritten) {
  DocumentOptions o;
  // JSON has no notation for infinity, so a single such value inside a rectangle makes the whole
  // Marshal call fail.
  o.PlaceholderPositions["p"] = PlaceholderInfo{1, {0, 0, std::numeric_limits<double>::infinity(), 1}};
  EXPECT_FALSE(Marshal(o));
}

TEST(DocumentOptions, CopiesShareTheQrPlacement) {
  DocumentOptions a;
  a.DigitalArchiveOptions.QrCodePlacement = std::make_shared<VellumarkQROptions>();
  // The copy duplicates the shared pointer, not the object behind it. Setting Page through b is
  // thus visible in a, while Locale is a value of its own in each copy.
  DocumentOptions b = a;
  b.DigitalArchiveOptions.QrCodePlacement->Page = 7;
  b.Locale = "de";
  EXPECT_EQ(a.DigitalArchiveOptions.QrCodePlacement->Page, 7u);
  EXPECT_EQ(a.Locale, "");
}

}  // namespace
