/*
 * Runs whole PDFs through AddMetadata and AddMetadataTo and inspects the results from outside with
 * qpdf, pdfinfo and pdftotext, and from inside with syntax::Document. Most tests build an input
 * from a fixture, process it, store the bytes in a scratch directory and let the tools read that
 * file. They cover the output's encryption, the information entries, flattened forms, dropped
 * signatures, untouched stream data and the kinds of stream that can be read and written. Tests
 * that expect a failure call AddMetadata directly, because Process records a test failure when
 * processing fails.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "form_fixture.hpp"
#include "pdf/form/field.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "pdf/writer/processed_document.hpp"
#include "pdf_test_support.hpp"
#include "reader_fixtures.hpp"

namespace norvanta::pdf::writer {
namespace {

using test_support::Encryption;
using test_support::FixtureOptions;
using test_support::MakeFixturePdf;
using test_support::QpdfCheckClean;
using test_support::RunTool;
using test_support::ScratchDir;

const std::string kLink = "https://da.example/v1/files/f-123";

// The output of one run, with the key pair that the information entries are compared against.
struct Processed {
  std::string bytes;
  crypt::ClaimEncryptionKeys keys;
};

Processed Process(const std::string& input, const std::string& link = kLink,
                  const std::string& key = test_support::kTestKeyHex) {
  std::istringstream in(input);
  auto out = AddMetadata(Context(), in, link, key);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
  // function that returns one. After a failure the caller goes on with empty bytes and keys.
  EXPECT_TRUE(out) << out.error().Text();
  if (!out) return {};
  // The returned stream has to stand at its beginning, so that a caller can read it without
  // seeking first.
  EXPECT_EQ(out->Document.tellg(), 0);
  return {out->Document.str(), out->Keys};
}

// pdfinfo's "-custom" listing as key -> value.
std::map<std::string, std::string> PdfInfo(const std::filesystem::path& pdf) {
  // With -rawdates the dates keep their PDF form, such as D:20200102030405Z, and can be compared
  // with what was put in.
  auto r = RunTool({"pdfinfo", "-rawdates", "-custom", pdf.string()});
  EXPECT_EQ(r.status, 0) << r.errors;
  std::map<std::string, std::string> entries;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', colon + 1);
    entries[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return entries;
}

TEST(ProcessedDocumentTest, EncryptedForEveryoneToOpen) {
  ScratchDir dir;
  // The input is not encrypted, so the encryption found below comes from the processing.
  auto out = dir.Put("out.pdf", Process(MakeFixturePdf({.pages = 2})).bytes);

  std::string report;
  EXPECT_TRUE(QpdfCheckClean(out, &report)) << report;
  // 3: encrypted, but opens without a password.
  EXPECT_EQ(RunTool({"qpdf", "--requires-password", out.string()}).status, 3);

  auto shown = RunTool({"qpdf", "--show-encryption", out.string()});
  ASSERT_EQ(shown.status, 0) << shown.errors;
  // The line break after "User password = " matters: it shows that the password is empty, where
  // the bare prefix would match any password. Printing and extraction are allowed, the four kinds
  // of change are not.
  for (const char* line :
       {"R = 3", "P = -1324", "User password = \n", "Supplied password is user password",
        "print low resolution: allowed", "print high resolution: allowed", "extract for accessibility: allowed",
        "extract for any purpose: allowed", "modify document assembly: not allowed", "modify forms: not allowed",
        "modify annotations: not allowed", "modify other: not allowed"}) {
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << " missing in\n" << shown.output;
  }
  // -1324 is 0xFFFFFAD4: the permission bits 0xA14 with the reserved bits set.
  EXPECT_EQ(static_cast<unsigned>(-1324) & 0xF3C, static_cast<unsigned>(kProcessedPermissions));
  auto json = RunTool({"qpdf", "--json", "--json-key=encrypt", out.string()});
  ASSERT_EQ(json.status, 0) << json.errors;
  auto encrypt = nlohmann::json::parse(json.output)["encrypt"];
  // 128 bits with V 2 and R 3 is RC4 in the PDF standard security handler, for streams as well as
  // strings.
  EXPECT_EQ(encrypt["parameters"]["bits"], 128);
  EXPECT_EQ(encrypt["parameters"]["V"], 2);
  EXPECT_EQ(encrypt["parameters"]["streammethod"], "RC4");
  EXPECT_EQ(encrypt["parameters"]["stringmethod"], "RC4");
  EXPECT_EQ(encrypt["userpasswordmatched"], true);
  // No password was given, so qpdf opened the file with the empty one, which must match as the
  // user password and not as the owner password.
  EXPECT_EQ(encrypt["ownerpasswordmatched"], false);
  auto info = RunTool({"pdfinfo", out.string()});
  EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;

  // The owner password is random: the empty one and a guess are only user passwords.
  auto owner = RunTool({"qpdf", "--password=owner", "--show-encryption", out.string()});
  EXPECT_EQ(owner.output.find("Supplied password is owner password"), std::string::npos);
}

TEST(ProcessedDocumentTest, InformationEntriesHaveTheirValues) {
  ScratchDir dir;
  // Holds one entry that has to survive (Title), one that has to be replaced (Creator) and one
  // that is kept because it exists already (CreationDate).
  Processed first = Process(
      MakeFixturePdf({.info = {{"/Title", "Offer"}, {"/Creator", "Word"}, {"/CreationDate", "D:20200102030405Z"}}}));
  auto entries = PdfInfo(dir.Put("first.pdf", first.bytes));

  // The fragment is the test key in URL-alphabet Base64, with its padding.
  const std::string link = kLink + "#AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  EXPECT_EQ(entries["Title"], "Offer");
  EXPECT_EQ(entries["Creator"], std::string(kCreatorText));
  EXPECT_EQ(entries["Producer"], ProducerText());
  EXPECT_EQ(entries["CreationDate"], "D:20200102030405Z");
  EXPECT_TRUE(std::regex_match(entries["ModDate"], std::regex("D:\\d{14}.*"))) << entries["ModDate"];
  EXPECT_TRUE(std::regex_match(entries["NorvantaSalt"], std::regex("[A-Za-z0-9]{64}")));
  EXPECT_EQ(entries["NorvantaEncryptionPrivateKey"], first.keys.PrivateKey);
  EXPECT_EQ(entries["NorvantaEncryptionPublicKey"], first.keys.PublicKey);
  EXPECT_EQ(entries["NorvantaFileUID"], "f-123");
  EXPECT_EQ(entries["NorvantaDocumentOptions"], R"({"digitalArchive":{"uri":")" + link + R"(","qrCodeUri":")" + link +
                                                    R"(","encryptionKey":")" + test_support::kTestKeyHex + R"("}})");

  // Processing the output again keeps the salt and the creation date, renews the key pair.
  Processed second = Process(first.bytes, "", "");
  // The second run got the first run's encrypted output as its input, so this also shows that the
  // processing can open its own files.
  auto again = PdfInfo(dir.Put("second.pdf", second.bytes));
  EXPECT_EQ(again["NorvantaSalt"], entries["NorvantaSalt"]);
  EXPECT_EQ(again["CreationDate"], "D:20200102030405Z");
  EXPECT_NE(again["NorvantaEncryptionPrivateKey"], entries["NorvantaEncryptionPrivateKey"]);
  EXPECT_EQ(again["NorvantaEncryptionPublicKey"], second.keys.PublicKey);
  // Without a link there is no new identifier, so the one from the first run remains. The options
  // are written anew and lose the earlier link and key.
  EXPECT_EQ(again["NorvantaFileUID"], "f-123");
  EXPECT_EQ(again["NorvantaDocumentOptions"], R"({"digitalArchive":{"uri":""}})");
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(dir / "second.pdf", &report)) << report;
}

TEST(ProcessedDocumentTest, InputsThatOpenAndInputsThatDont) {
  struct Case {
    const char* name;
    FixtureOptions fixture;
    std::string error;  // empty: processed
  };
  // What decides about an encrypted input is whether the empty user password opens it, not the
  // algorithm: AES-256 and RC4 go through, and the one with a password of its own is refused.
  const Case cases[] = {
      {"no information dictionary", {.info = {}}, ""},
      {"object streams", {.xref = test_support::XrefKind::kObjectStreams}, ""},
      {"AES-256, empty user password", {.encryption = Encryption::kAes256}, ""},
      {"RC4, empty user password", {.encryption = Encryption::kRc4_128}, ""},
      {"user password", {.encryption = Encryption::kAes128, .user_password = "secret"}, "wrong password"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(MakeFixturePdf(c.fixture));
    auto out = AddMetadata(Context(), in, kLink, test_support::kTestKeyHex);
    if (!c.error.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error().Text();
    auto path = dir.Put("out.pdf", out->Document.str());
    std::string report;
    EXPECT_TRUE(QpdfCheckClean(path, &report)) << report;
    EXPECT_EQ(PdfInfo(path)["NorvantaFileUID"], "f-123");
    // Finding the page's text shows that the content was decrypted and encrypted again correctly,
    // which the information entries alone would not show.
    EXPECT_NE(RunTool({"pdftotext", path.string(), "-"}).output.find("Page 1"), std::string::npos);
  }
}

TEST(ProcessedDocumentTest, FailuresOfTheLinkComeBackUnchanged) {
  // The braced list needs one type for both tuples, so the empty key is spelled std::string() and
  // not "". The error texts are those that the metadata step gives, passed on without a prefix.
  for (const auto& [link, key, error] :
       {std::tuple{kLink, std::string(), "no digital archive encryption key"},
        std::tuple{kLink + "#x", test_support::kTestKeyHex, "digital archive URI already enhanced"}}) {
    std::istringstream in(MakeFixturePdf());
    auto out = AddMetadata(Context(), in, link, key);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), error);
  }
}

// Gives each field a text of its own, so that the extracted page text tells which fields were
// drawn and from what: from the value, from an existing appearance, or not at all.
TEST(ProcessedDocumentTest, FormIsDrawnIntoThePagesAndDropped) {
  ScratchDir dir;
  form_test::FormBuilder b;
  b.Text("greeting", {50, 700, 300, 720}, "Grüße aus Zürich");
  // An existing appearance is kept, however stale.
  QPDFObjectHandle stale = b.Text("stale", {50, 670, 300, 690}, "Fresh value");
  // Differs from the field's value on purpose. If the appearance were made anew, "Fresh value"
  // would show up instead.
  b.SetAppearance(stale, "STALE LOOK");
  b.CheckBox("agree", {50, 640, 60, 650}, true);
  b.CheckBox("newsletter", {70, 640, 80, 650}, false);
  // Has a value like the greeting field but other flags, and its text must not reach the page.
  b.Text("secret", {50, 610, 300, 630}, "Geheimnis", 0, 4 | 2);
  // The selected export value is "fr", but the page has to show the label that belongs to it,
  // "France".
  b.Choice("country", {50, 550, 300, 570}, form::kFlagCombo, {{"ch", "Schweiz"}, {"fr", "France"}}, {"fr"});
  QPDFObjectHandle fruit =
      b.Choice("fruit", {50, 480, 300, 540}, form::kFlagMultiSelect, {{"a", "Apple"}, {"b", "Banana"}}, {"a", "b"});
  // The list has two selected options and also an appearance, and again the appearance is what
  // gets drawn.
  b.SetAppearance(fruit, "LIST LOOK");
  // Both corners are the same point, so the rectangle has no area and there is nowhere to draw the
  // value.
  b.Text("tiny", {100, 100, 100, 100}, "Nothing");
  b.Signature("sig", {300, 100, 400, 150});
  // A link annotation is not a form field and stays.
  QPDFObjectHandle link = b.Qpdf().makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (https://x.example) "
                              ">> >>"));
  // Added after the fields' annotations, so it has to be picked out from among them and kept.
  b.Page().getKey("/Annots").appendItem(link);

  auto path = dir.Put("out.pdf", Process(b.Bytes()).bytes);
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(path, &report)) << report;
  const std::string text = RunTool({"pdftotext", path.string(), "-"}).output;
  // "Form page" is not the value of any field above. It shows that the page's earlier content is
  // still there after the fields were drawn.
  for (const char* shown : {"Grüße aus Zürich", "STALE LOOK", "TICKED agree", "France", "LIST LOOK", "Form page"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " missing in:\n" << text;
  }
  for (const char* hidden : {"Fresh value", "Geheimnis", "TICKED newsletter", "Nothing"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " shown in:\n" << text;
  }

  auto doc = syntax::Document::Open(Context(), test_support::ReadFile(path));
  ASSERT_TRUE(doc) << doc.error().Text();
  // Without /AcroForm the former fields can no longer be filled in; what they showed is now page
  // content.
  EXPECT_FALSE(doc->Qpdf().getRoot().hasKey("/AcroForm"));
  QPDFObjectHandle page = doc->Qpdf().getAllPages().at(0);
  QPDFObjectHandle annots = page.getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  // One annotation is left of the whole list: the widgets are gone, including those of fields that
  // were not drawn.
  ASSERT_EQ(annots.getArrayNItems(), 1);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
}

// A document signed at test time whose signature /Perms names under `permissions`: "/DocMDP"
// certifies the document (permission 2), "/UR3" grants usage rights. The catalog also holds
// validation data (/DSS), XMP metadata that claims PDF/A, outlines and named destinations.
std::string SignedPdfWithClaims(const ScratchDir& dir, const std::string& permissions) {
  // The callback changes the document before SignPdf gets it, so the entries added here are part
  // of what is signed and not a later change to a signed file.
  std::string prepared = reader_test::MakePdfWithSignatureField(true, [&](QPDF& q, QPDFObjectHandle field) {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    QPDFObjectHandle signature = field.getKey("/V");
    // The key in /Perms and the transform method are not spelled alike for usage rights: /UR3 in
    // the catalog goes with /UR in the reference. For a certification both are /DocMDP.
    const bool certifies = permissions == "/DocMDP";
    signature.replaceKey(
        "/Reference",
        QPDFObjectHandle::parse(std::string("[<< /Type /SigRef /TransformMethod ") + (certifies ? "/DocMDP" : "/UR") +
                                " /TransformParams << /Type /TransformParams /P 2 /V /1.2 >> >>]"));
    QPDFObjectHandle perms = QPDFObjectHandle::newDictionary();
    // Uses the signature from the field's own /V, so the permission refers to the signature of
    // that field.
    perms.replaceKey(permissions, signature);
    root.replaceKey("/Perms", perms);
    QPDFObjectHandle dss = QPDFObjectHandle::parse("<< /Certs [] /OCSPs [] /CRLs [] >>");
    // The certificate list gets a real stream, so that /DSS refers to an object of its own.
    dss.getKey("/Certs").appendItem(q.newStream("certificate bytes"));
    root.replaceKey("/DSS", q.makeIndirectObject(dss));
    QPDFObjectHandle xmp = q.newStream(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"2\" "
        "pdfaid:conformance=\"B\"/></rdf:RDF></x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", xmp);
    QPDFObjectHandle outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    QPDFObjectHandle chapter = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Chapter one) >>"));
    chapter.replaceKey("/Parent", outlines);
    chapter.replaceKey("/Dest", QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
    // The only chapter is both the first and the last child, and points back to the outlines as
    // its parent.
    outlines.replaceKey("/First", chapter);
    outlines.replaceKey("/Last", chapter);
    root.replaceKey("/Outlines", outlines);
    // A name tree lists keys and values in turn. After the destination is appended, the array
    // holds (intro) and its target, two items, which is the number the test counts in the output.
    QPDFObjectHandle names = QPDFObjectHandle::parse("<< /Dests << /Names [(intro)] >> >>");
    names.getKey("/Dests").getKey("/Names").appendItem(
        QPDFObjectHandle::newArray({page, QPDFObjectHandle::newName("/Fit")}));
    root.replaceKey("/Names", names);
  });
  return reader_test::SignPdf(prepared, dir);
}

// Gives the names in sorted order, since getKeys returns a set. The expected lists therefore have
// to be written alphabetically. A document that does not open gives an empty list and a recorded
// failure.
std::vector<std::string> CatalogKeys(const std::string& pdf) {
  auto doc = syntax::Document::Open(Context(), pdf);
  EXPECT_TRUE(doc) << doc.error().Text();
  if (!doc) return {};
  std::vector<std::string> keys;
  for (const auto& key : doc->Qpdf().getRoot().getKeys()) keys.push_back(key);
  return keys;
}

TEST(ProcessedDocumentTest, SignatureAndConformanceClaimsOfTheInputAreDropped) {
  ScratchDir dir;
  const std::string input = SignedPdfWithClaims(dir, "/UR3");
  ASSERT_FALSE(input.empty()) << "signing the fixture failed";
  // Makes sure that the input really has the entries. Without this check their absence from the
  // output would prove nothing.
  ASSERT_EQ(CatalogKeys(input), (std::vector<std::string>{"/AcroForm", "/DSS", "/Metadata", "/Names", "/Outlines",
                                                          "/Pages", "/Perms", "/Type"}));

  auto path = dir.Put("out.pdf", Process(input).bytes);
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(path, &report)) << report;
  const std::string output = test_support::ReadFile(path);
  // Outlines and names are kept; the usage rights, the validation data, the XMP metadata and
  // the form are gone, and with them the signature.
  EXPECT_EQ(CatalogKeys(output), (std::vector<std::string>{"/Names", "/Outlines", "/Pages", "/Type"}));
  auto doc = syntax::Document::Open(Context(), output);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(doc->CarriesSignatures());
  QPDFObjectHandle root = doc->Qpdf().getRoot();
  // Looks behind the catalog keys: the outline and the name tree have to keep their contents, not
  // just their entries.
  EXPECT_EQ(root.getKey("/Outlines").getKey("/First").getKey("/Title").getUTF8Value(), "Chapter one");
  EXPECT_EQ(root.getKey("/Names").getKey("/Dests").getKey("/Names").getArrayNItems(), 2);
}

// Writing a certified document anew would end its certification, which no permission allows.
TEST(ProcessedDocumentTest, ACertifiedDocumentIsRefused) {
  ScratchDir dir;
  std::istringstream in(SignedPdfWithClaims(dir, "/DocMDP"));
  auto out = AddMetadata(Context(), in, kLink, test_support::kTestKeyHex);
  ASSERT_FALSE(out);
  // Looks for a part of the message, so the text around it may vary.
  EXPECT_NE(out.error().Text().find("does not allow writing the whole document anew"), std::string::npos)
      << out.error().Text();
}

TEST(ProcessedDocumentTest, StreamDataIsCopiedAsItIs) {
  // Streams are neither decoded nor compressed: an uncompressed image and a hex-encoded one come
  // out byte for byte (once the output's encryption is taken off), with their filters.
  const std::string raw_image(3 * 64 * 64, '\x5a');
  // Two hex digits for each of 3 * 8 * 8 = 192 bytes, so 384 digits, and the ">" that ends
  // ASCIIHexDecode data. The raw image has 3 * 64 * 64 = 12288 bytes.
  const std::string hex_image = std::string(2 * 3 * 8 * 8, 'a') + ">";
  struct Image {
    const char* name;
    std::string data;
    const char* filter;  // "" for none
    int size;
  };
  const std::vector<Image> images = {{"/Raw", raw_image, "", 64}, {"/Hex", hex_image, "/ASCIIHexDecode", 8}};
  // The input keeps the streams as they are given.
  const std::string fixture = MakeFixturePdf();
  QPDF q;
  q.processMemoryFile("fixture", fixture.data(), fixture.size());
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  for (const Image& image : images) {
    QPDFObjectHandle s = q.newStream();
    // An empty filter name becomes null, which leaves the stream without a /Filter entry.
    QPDFObjectHandle filter = *image.filter ? QPDFObjectHandle::newName(image.filter) : QPDFObjectHandle::newNull();
    s.replaceStreamData(image.data, filter, QPDFObjectHandle::newNull());
    QPDFObjectHandle dict = s.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(image.size));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(image.size));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    xobjects.replaceKey(image.name, s);
  }
  QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Resources").replaceKey("/XObject", xobjects);
  QPDFWriter w(q);
  w.setOutputMemory();
  // By default the writer would compress the raw image and might decode other streams. Both are
  // turned off, or the input would already differ from the data that the output is compared with.
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  const std::string input(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());

  auto doc = syntax::Document::Open(Context(), Process(input).bytes);
  ASSERT_TRUE(doc) << doc.error().Text();
  QPDFObjectHandle page = doc->Qpdf().getAllPages().at(0);
  QPDFObjectHandle written = page.getKey("/Resources").getKey("/XObject");
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    QPDFObjectHandle s = written.getKey(image.name);
    ASSERT_TRUE(s.isStream());
    // Raw data is taken before the filters are applied but after decryption, so the hex image is
    // compared as digits and not as pixels.
    auto raw = s.getRawStreamData();
    const std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    // Compares inside EXPECT_TRUE so that a failure prints the size and the first 16 bytes, not
    // thousands of bytes of image data.
    EXPECT_TRUE(data == image.data) << data.size() << " bytes beginning with "
                                    << test_support::DescribeValue(QPDFObjectHandle::newString(data.substr(0, 16)));
    QPDFObjectHandle filter = s.getDict().getKey("/Filter");
    // A missing /Filter reads as an empty string, which matches the raw image's "".
    EXPECT_EQ(filter.isName() ? filter.getName() : std::string(), image.filter);
  }
}

// A stream that can only be read forward, as from a pipe.
class ForwardOnlyBuffer : public std::stringbuf {
 public:
  explicit ForwardOnlyBuffer(std::string bytes) : std::stringbuf(std::move(bytes)) {}

 protected:
  // Also answers tellg, which asks for the position through seekoff. The size of the input can't
  // be found by seeking to the end, and plain reading goes on working.
  pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios::openmode) override { return pos_type(-1); }
};

TEST(ProcessedDocumentTest, ReadFromAnyStreamAndWrittenToMemoryOrAStream) {
  // Encrypted with an empty user password, so each combination has to decrypt the input as well as
  // read it.
  const std::string input = MakeFixturePdf({.pages = 2, .encryption = Encryption::kAes128});
  ScratchDir dir;
  for (bool seekable : {true, false}) {
    for (bool to_stream : {false, true}) {
      SCOPED_TRACE(std::string(seekable ? "seekable" : "forward-only") + (to_stream ? ", to a stream" : ", to memory"));
      // Both streams are made anew in each round, because a run reads its input to the end. The
      // round uses one of them.
      std::istringstream plain(input);
      ForwardOnlyBuffer forward_only(input);
      std::istream forward(&forward_only);
      // The two operands have different types, so the cast is needed for the conditional to yield
      // a reference to one common base.
      std::istream& in = seekable ? static_cast<std::istream&>(plain) : forward;
      std::string output;
      if (to_stream) {
        std::ostringstream out;
        // This form returns the keys alone, while the document goes to the stream passed in.
        auto keys = AddMetadataTo(Context(), in, kLink, test_support::kTestKeyHex, out);
        ASSERT_TRUE(keys) << keys.error().Text();
        // The prefix 04 and 128 digits of coordinates.
        EXPECT_EQ(keys->PublicKey.size(), 130u);
        output = out.str();
      } else {
        auto out = AddMetadata(Context(), in, kLink, test_support::kTestKeyHex);
        ASSERT_TRUE(out) << out.error().Text();
        output = out->Document.str();
      }
      auto path = dir.Put("out.pdf", output);
      std::string report;
      EXPECT_TRUE(QpdfCheckClean(path, &report)) << report;
      EXPECT_EQ(PdfInfo(path)["NorvantaFileUID"], "f-123");
      const std::string text = RunTool({"pdftotext", path.string(), "-"}).output;
      EXPECT_NE(text.find("Page 1"), std::string::npos) << text;
      EXPECT_NE(text.find("Page 2"), std::string::npos) << text;
    }
  }

  std::istringstream in(input);
  std::ostringstream broken;
  // With badbit set, whatever is written to the stream fails. The call has to report that as an
  // error and not return keys for a document that was not written.
  broken.setstate(std::ios::badbit);
  auto keys = AddMetadataTo(Context(), in, kLink, test_support::kTestKeyHex, broken);
  EXPECT_FALSE(keys);
}

}  // namespace
}  // namespace norvanta::pdf::writer
