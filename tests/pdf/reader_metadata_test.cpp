/*
 * Checks what the reader gets out of a PDF's information dictionary, and which inputs it refuses
 * to open. Most tests write chosen raw entries with MakePdfWithInfo and pass the bytes through
 * Metadata, which chains ExtractMetadata and ExtractNorvantaMetadata. They pin down text decoding,
 * the choice between current and older entry names, and the errors for broken values. The last
 * tests cover encryption, input that is no PDF and the stream's starting position.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pdf/model/json_codec.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/syntax/document.hpp"
#include "reader_fixtures.hpp"

using namespace norvanta;
using namespace norvanta::pdf;
using namespace norvanta::pdf::reader;
using namespace norvanta::pdf::reader_test;

namespace {

// An error from either step comes back in the one Result, so a test can check a failure without
// knowing which step raised it.
Result<model::PdfMetadata> Metadata(const std::string& pdf) {
  std::istringstream in(pdf);
  auto info = ExtractMetadata(Context(), in);
  if (!info) return Fail(info.error());
  return ExtractNorvantaMetadata(*info);
}

TEST(ReadPdf, DocumentWithoutInformationGivesEmptyMetadata) {
  std::string pdf = MakePdf();
  std::istringstream in(pdf);
  auto read = ReadPdf(Context(), in);
  ASSERT_TRUE(read) << read.error().Text();
  // A missing /Info is expected to come back as an empty dictionary, not as null.
  EXPECT_TRUE(read->Info.Dict.isDictionary());
  EXPECT_TRUE(read->Info.Dict.getKeys().empty());
  EXPECT_FALSE(HasNorvantaSalt(read->Info));

  auto metadata = ExtractNorvantaMetadata(read->Info);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  EXPECT_EQ(metadata->Salt, "");
  // An absent key stays empty; the zero padding that short keys get does not apply here.
  EXPECT_EQ(metadata->ClaimEncryptionPrivateKey, "");
  EXPECT_TRUE(metadata->Hashes.empty());
  // Absent options are no error at this level. The archive object is written even with an empty
  // uri, while the other unset options are left out.
  EXPECT_EQ(*model::Marshal(metadata->DocumentOptions), R"({"digitalArchive":{"uri":""}})");
}

TEST(ExtractNorvantaMetadata, ReadsTheCurrentEntries) {
  const std::string options =
      R"({"locale":"de","branding":"Z\u00fcrich \u0026 Co","digitalArchive":{"uri":"https://da.example/F1#a\u0026b",)"
      R"("encryptionKey":"ab"},"signatureCount":2})";
  auto metadata = Metadata(MakePdfWithInfo({
      {"NorvantaSalt", "s4lt"},
      {"NorvantaEncryptionPublicKey", "04abc"},
      {"NorvantaEncryptionPrivateKey", std::string(62, 'f')},
      {"NorvantaFileUID", "F1"},
      {"NorvantaDocumentOptions", options},
      // Older entries are ignored once the JSON is there.
      {"NorvantaLocale", "fr"},
      {"NorvantaSignatureMax", "not a number"},
  }));
  ASSERT_TRUE(metadata) << metadata.error().Text();
  EXPECT_EQ(metadata->Salt, "s4lt");
  EXPECT_EQ(metadata->ClaimEncryptionPublicKey, "04abc");
  // Private keys are padded on the left with zeros to 64 characters: 62 digits gain two.
  EXPECT_EQ(metadata->ClaimEncryptionPrivateKey, "00" + std::string(62, 'f'));
  EXPECT_EQ(metadata->FileUID, "F1");
  const auto& o = metadata->DocumentOptions;
  // Had the older entries been read, the locale would be "fr" or the malformed maximum would have
  // failed the read.
  EXPECT_EQ(o.Locale, "de");
  EXPECT_EQ(o.Branding, "Zürich & Co");
  EXPECT_EQ(o.DigitalArchiveOptions.Uri, "https://da.example/F1#a&b");
  EXPECT_EQ(o.SignatureCount, 2);
}

TEST(ExtractNorvantaMetadata, OptionsAreParsedFromTheRawBytes) {
  // UTF-8 in the string must not be taken for PDFDocEncoding.
  auto metadata = Metadata(MakePdfWithInfo(
      {{"NorvantaDocumentOptions", "{\"branding\":\"Gen\xc3\xa8ve\",\"digitalArchive\":{\"uri\":\"\"}}"}}));
  ASSERT_TRUE(metadata) << metadata.error().Text();
  // Decoding as PDFDocEncoding first would turn the two bytes c3 a8 into four, c3 83 c2 a8.
  EXPECT_EQ(metadata->DocumentOptions.Branding, "Gen\xc3\xa8ve");
}

TEST(ExtractNorvantaMetadata, SaltPrefersTheCurrentNameUnlessItIsEmpty) {
  // The flag follows the presence of either name, not its value: a lone empty NorvantaSalt counts
  // as having a salt, yet the salt read is "".
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string salt;
    bool has_salt;
  } cases[] = {
      {{{"norvanta_salt", "old"}}, "old", true},
      {{{"NorvantaSalt", ""}, {"norvanta_salt", "old"}}, "old", true},
      {{{"NorvantaSalt", "new"}, {"norvanta_salt", "old"}}, "new", true},
      {{{"NorvantaSalt", ""}}, "", true},
      {{{"Title", "t"}}, "", false},
  };
  for (const auto& c : cases) {
    std::istringstream in(MakePdfWithInfo(c.entries));
    auto info = ExtractMetadata(Context(), in);
    ASSERT_TRUE(info);
    EXPECT_EQ(HasNorvantaSalt(*info), c.has_salt) << c.salt;
    EXPECT_EQ(ExtractNorvantaMetadata(*info)->Salt, c.salt);
  }
}

TEST(ExtractNorvantaMetadata, TextEntriesAreDecodedAsPdfTextStrings) {
  // The explicit lengths keep the zero bytes, which would otherwise end the string. Literals are
  // split where the next letter is a hex digit, because \x00F would be read as one escape.
  auto metadata = Metadata(MakePdfWithInfo({
      {"NorvantaFileUID", std::string("\xfe\xff\x00"
                                      "F\x00\xfc",
                                      6)},
      {"NorvantaSalt", "caf\xe9"},  // PDFDocEncoding
      // Only FE FF marks UTF-16: other marks are PDFDocEncoding text like any other bytes.
      {"NorvantaEncryptionPublicKey", std::string("\xff\xfe"
                                                  "A\x00",
                                                  4)},
      {"NorvantaEncryptionPrivateKey",
       "\xef\xbb\xbf"
       "abc"},
  }));
  ASSERT_TRUE(metadata);
  // After the mark, 00 46 and 00 fc are the UTF-16 units for F and ü, and results are in UTF-8.
  EXPECT_EQ(metadata->FileUID, "F\xc3\xbc");
  EXPECT_EQ(metadata->Salt, "caf\xc3\xa9");
  // Taken as single characters, ff and fe become two UTF-8 bytes each; with A and the zero byte
  // that makes six.
  EXPECT_EQ(metadata->ClaimEncryptionPublicKey, std::string("\xc3\xbf\xc3\xbe"
                                                            "A\x00",
                                                            6));
  // Padding counts bytes after decoding: the three mark bytes grow to six, plus three letters is
  // nine, so 55 zeros fill up to 64.
  EXPECT_EQ(metadata->ClaimEncryptionPrivateKey, std::string(55, '0') +
                                                     "\xc3\xaf\xc2\xbb\xc2\xbf"
                                                     "abc");
}

TEST(ExtractNorvantaMetadata, OlderEntriesFillTheOptions) {
  auto metadata = Metadata(MakePdfWithInfo({
      {"NorvantaLocale", "it"},
      {"NorvantaSignaturePlacement", "additional_page"},
      {"NorvantaDigitalArchiveUri", "https://da.example/F2"},
      {"NorvantaSignaturePageStart", "+3"},
      {"NorvantaSignaturePageEnd", "-4"},
      {"NorvantaSignatureColumns", ""},
      {"NorvantaSignatureMax", "12"},
  }));
  ASSERT_TRUE(metadata) << metadata.error().Text();
  const auto& o = metadata->DocumentOptions;
  EXPECT_EQ(o.Locale, "it");
  EXPECT_EQ(o.SignaturePlacement, "additional_page");
  EXPECT_EQ(o.DigitalArchiveOptions.Uri, "https://da.example/F2");
  // A single leading sign is accepted, plus as well as minus.
  EXPECT_EQ(o.SignaturePageStart, 3);
  EXPECT_EQ(o.SignaturePageEnd, -4);
  // An empty number entry reads as 0 instead of failing, unlike an empty JSON entry.
  EXPECT_EQ(o.SignaturePageColumns, 0);
  EXPECT_EQ(o.SignatureCountMax, 12);
}

TEST(ExtractNorvantaMetadata, UnreadableOptionsFailTheWholeRead) {
  // An empty message means that only the failure is checked, not its wording. Number errors quote
  // the value as stored, leading space included; twenty nines are well formed but exceed 64 bits.
  struct Case {
    std::pair<std::string, std::string> entry;
    std::string message;
  } cases[] = {
      {{"NorvantaSignatureMax", "12a"}, R"(parsing "12a": invalid syntax)"},
      {{"NorvantaSignatureMax", " 1"}, R"(parsing " 1": invalid syntax)"},
      {{"NorvantaSignaturePageStart", "+-1"}, R"(parsing "+-1": invalid syntax)"},
      {{"NorvantaSignatureColumns", "99999999999999999999"}, R"(parsing "99999999999999999999": value out of range)"},
      {{"NorvantaDocumentOptions", "{\"locale\":"}, ""},
      {{"NorvantaDocumentOptions", "{\"signatureCount\":\"2\"}"}, ""},
      {{"NorvantaDocumentOptions", ""}, ""},
  };
  for (const auto& c : cases) {
    // The older entries are not tried when the JSON is there but broken.
    auto metadata = Metadata(MakePdfWithInfo({c.entry, {"NorvantaLocale", "it"}}));
    ASSERT_FALSE(metadata) << c.entry.first << "=" << c.entry.second;
    if (!c.message.empty()) {
      EXPECT_EQ(metadata.error().Text(), c.message);
    }
    // That error is kept for an absent entry; a broken one must stay distinguishable from it.
    EXPECT_FALSE(errors::Is(metadata.error(), NoDocumentOptions));
  }
}

TEST(ExtractDocumentOptions, SignalsAnAbsentEntry) {
  std::istringstream in(MakePdfWithInfo({{"NorvantaLocale", "it"}}));
  auto info = ExtractMetadata(Context(), in);
  ASSERT_TRUE(info);
  // The older locale does not stand in for the JSON here; only ExtractNorvantaMetadata reads it,
  // as OlderEntriesFillTheOptions shows.
  auto options = ExtractDocumentOptions(*info);
  ASSERT_FALSE(options);
  EXPECT_TRUE(errors::Is(options.error(), NoDocumentOptions));
  EXPECT_EQ(options.error().Text(), "no document options metadata found");
}

TEST(CreatePdfReader, OpensOnlyWithTheEmptyUserPassword) {
  pdf::test_support::ScratchDir dir;
  auto plain = dir.Put("plain.pdf", MakePdfWithInfo({{"NorvantaSalt", "s4lt"}, {"NorvantaFileUID", "F9"}}));
  // Writes enc.pdf, which opens with an empty user password, and userenc.pdf, which needs "user".
  // Both have an owner password, which must not stop the first from opening.
  for (const char* user : {"", "user"}) {
    auto r = pdf::test_support::RunTool({"qpdf", "--allow-weak-crypto", "--encrypt", user, "owner", "128", "--",
                                         plain.string(), (dir / (std::string(user) + "enc.pdf")).string()});
    ASSERT_EQ(r.status, 0) << r.errors;
  }

  std::string open = pdf::test_support::ReadFile(dir / "enc.pdf");
  // Without this check, the test could pass on a file that was never encrypted.
  ASSERT_EQ(open.find("s4lt"), std::string::npos) << "strings should be encrypted in the file";
  auto metadata = Metadata(open);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  EXPECT_EQ(metadata->Salt, "s4lt");
  EXPECT_EQ(metadata->FileUID, "F9");

  const std::string locked_pdf = pdf::test_support::ReadFile(dir / "userenc.pdf");
  std::istringstream locked(locked_pdf);
  auto opened = CreatePdfReader(Context(), locked);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Text(), "wrong password");
  // A fresh stream over the same bytes, so the second call does not depend on where the first left
  // off. Both entry points must report the same error.
  std::istringstream locked_again(locked_pdf);
  EXPECT_EQ(ExtractMetadata(Context(), locked_again).error().Text(), "wrong password");
}

TEST(CreatePdfReader, RefusesWhatIsNotAPdf) {
  std::istringstream text("Just a text file.\nNothing else.\n");
  auto opened = CreatePdfReader(Context(), text);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(errors::Is(opened.error(), syntax::NotPdf));
  std::istringstream empty("");
  // For empty input only the failure matters, not which error it is.
  EXPECT_FALSE(CreatePdfReader(Context(), empty));
}

TEST(CreatePdfReader, ReadsTheStreamFromItsStart) {
  std::istringstream in(MakePdfWithInfo({{"NorvantaFileUID", "F3"}}));
  // Offset 100 lies beyond the PDF header, so the reader has to go back to the start by itself.
  in.seekg(100);
  auto info = ExtractMetadata(Context(), in);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(ExtractNorvantaMetadata(*info)->FileUID, "F3");
}

}  // namespace
