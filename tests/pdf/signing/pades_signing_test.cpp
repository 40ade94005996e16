/*
 * Signs generated PDFs with test keys and lets outside programs judge the result: pdfsig counts
 * valid signatures, qpdf reads the structure, and the checksum tools confirm the digests. On the
 * split road, AddPdfSignaturePrepare appends a signature field with a gap and returns the gap's
 * span and the hashes of the bytes around it; AddPdfSignatureFinalize writes the signature into
 * the gap. AddPDFSignature does both around a callback, and AddDss appends validation material.
 * Service plays the signer, and its scratch directory holds the tools' files. A signature covers
 * the bytes around its gap, so later steps may only append.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "../pdf_test_support.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "pdf/signing/signature_handler.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::pdf::signing {
namespace {

using test_support::Encryption;
using test_support::RunTool;
using test_support::ScratchDir;
using test_support::TestPki;
using test_support::XrefKind;

// Reads the buffer from its current position to the end and leaves it there, so a stream that is
// needed again has to be rewound. If nothing is left, only the local stream is marked as failed
// and the result is an empty string.
std::string Slurp(std::istream& in) {
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything of the file but the span.
std::string SignedPart(const std::string& pdf, const model::SignatureBytesPosition& span) {
  // Start is the first byte of the span and End the one behind its last: for 100..65636 the bytes
  // 0 to 99 are joined with those from 65636 on.
  return pdf.substr(0, static_cast<size_t>(span.Start)) + pdf.substr(static_cast<size_t>(span.End));
}

// Runs a program that must succeed and returns its output. A bad exit status is recorded without
// stopping the caller, so later steps may then fail over files that were never written.
std::string Tool(const std::vector<std::string>& argv) {
  auto r = RunTool(argv);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.errors;
  return r.output;
}

// The command itself has to write the file called name into dir; this only runs it and reads the
// file back.
std::string Der(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& argv) {
  Tool(argv);
  return test_support::ReadFile(dir / name);
}

std::string B64(const std::string& der) {
  // The encoder takes unsigned bytes, while the strings here hold char, hence the cast.
  return encoding::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()));
}

// The test's signing service: a detached CAdES signature over a digest it is handed, made with
// the OpenSSL API the way a remote signer does it (the content itself never leaves the engine).
struct Service {
  // Must stay declared before pki: members are initialised in the order of their declaration, and
  // MakeTestPki is handed this directory.
  ScratchDir dir;
  TestPki pki = test_support::MakeTestPki(dir);

  // Nothing here sees the document. A CMS signature with signed attributes covers those
  // attributes, and one of them is the message digest, so the digest is enough. md must be the
  // algorithm that made digest_hex, or a verifier computes another digest from the document and
  // rejects the signature.
  std::string SignDigest(const std::string& digest_hex, const EVP_MD* md) const {
    // OpenSSL objects have to be released by their own free functions, so each pointer here
    // carries its deleter in its type.
    auto read_pem = [](const std::filesystem::path& path) {
      return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_file(path.c_str(), "r"), &BIO_free);
    };
    auto cert_bio = read_pem(pki.signer_cert);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    auto ca_bio = read_pem(pki.ca_cert);
    std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
    auto key_bio = read_pem(pki.signer_key);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // CMS_DETACHED leaves the content out, CMS_BINARY prevents the conversion of line ends,
    // CMS_PARTIAL keeps the structure open for the signer and attributes added below, and
    // CMS_CADES adds the attribute that names the signing certificate.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_CADES;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), &CMS_ContentInfo_free);
    // The returned signer info belongs to cms and must not be freed. The certificate and key stay
    // owned by their pointers above, since an add1 call takes its own reference.
    CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), key.get(), md, flags);
    EXPECT_NE(si, nullptr);
    CMS_add1_cert(cms.get(), ca.get());
    EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1),
              1);
    // The attribute holds the raw digest, 64 bytes for SHA-512, not the 128 hex digits that the
    // engine hands over.
    auto digest = encoding::HexDecode(digest_hex);
    EXPECT_TRUE(digest);
    EXPECT_EQ(CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest->data(),
                                          static_cast<int>(digest->size())),
              1);
    // Has to come after both attributes: it signs them as they stand, and one added later would
    // not be covered.
    EXPECT_EQ(CMS_SignerInfo_sign(si), 1) << ERR_error_string(ERR_get_error(), nullptr);
    // Given a null pointer, i2d allocates the buffer itself, so the bytes are copied into the
    // string before the buffer is released with OPENSSL_free.
    unsigned char* out = nullptr;
    int size = i2d_CMS_ContentInfo(cms.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(size));
    OPENSSL_free(out);
    return der;
  }

  // A signature over the content with the openssl command line.
  std::string SignContent(const std::string& content) const {
    // Uses fixed file names in the scratch directory, so two calls on one Service must not
    // overlap. The option -binary matters below: without it openssl would convert line ends and
    // sign a digest of other bytes.
    auto data = dir.Put("content.bin", content);
    return Der(dir, "sig.der",
               {"openssl", "cms", "-sign", "-binary", "-cades", "-md", "sha256", "-in", data.string(), "-signer",
                pki.signer_cert.string(), "-inkey", pki.signer_key.string(), "-certfile", pki.ca_cert.string(),
                "-outform", "DER", "-out", (dir / "sig.der").string()});
  }
};

std::string OptionsJson(nlohmann::ordered_json options) { return options.dump(); }

std::string Fixture(const nlohmann::ordered_json& document_options, test_support::FixtureOptions fixture = {}) {
  // Puts the options as JSON text into the info dictionary, so a test can sign the fixture without
  // running PrepareForSigning first. It replaces an entry of that name; fixture is a copy, so the
  // caller's options stay as they are.
  fixture.info["/NorvantaDocumentOptions"] = OptionsJson(document_options);
  return test_support::MakeFixturePdf(fixture);
}

// The same signer data for all tests; only the name varies, for a second signer.
model::SignatureOptions Signer(std::string name = "Test Signer") {
  model::SignatureOptions o;
  o.Name = std::move(name);
  o.Email = "signer@example.com";
  o.LegalWeight = "ses";
  o.Jurisdiction = "eu";
  return o;
}

// A position with a size, which gives a visible signature. Pages count from 1, so the last page of
// a three-page document is Manual(3).
model::SignaturePosition Manual(int page) {
  model::SignaturePosition p;
  p.PageNo = page;
  p.Llx = 50;
  p.Lly = 50;
  p.Height = 60;
  return p;
}

// What pdfsig says of a document: the full text for failure messages, the number of valid
// signatures, and whether one of them covers the whole file.
struct Checked {
  std::string out;
  int valid = 0;
  bool total = false;
};

Checked Pdfsig(const ScratchDir& dir, const std::string& pdf) {
  auto file = dir.Put("check.pdf", pdf);
  // RunTool instead of Tool, because the exit status isn't judged here; the callers look at the
  // counts and print the text.
  auto r = RunTool({"pdfsig", file.string()});
  Checked c{r.output + r.errors};
  // Stepping one past each match keeps find from returning the same place forever.
  for (size_t at = 0; (at = c.out.find("Signature is Valid", at)) != std::string::npos; ++at) ++c.valid;
  // One occurrence is enough: after a second signature the first no longer reaches the end of the
  // file, so only the newest can cover all of it.
  c.total = c.out.find("Total document signed") != std::string::npos;
  return c;
}

// The widgets' partial names of the document.
std::vector<std::string> FieldNames(const std::string& pdf) {
  // QPDF reads from the caller's string without copying it, so pdf must outlive q. The names come
  // in the order of /Fields, which the tests compare with the order of signing. Without a /Fields
  // array the list is empty.
  QPDF q;
  q.processMemoryFile("doc", pdf.data(), pdf.size());
  std::vector<std::string> names;
  QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
  if (fields.isArray()) {
    for (QPDFObjectHandle f : fields.aitems()) names.push_back(f.getKey("/T").getUTF8Value());
  }
  return names;
}

// One way to store the input document: the form of its cross-reference data and its encryption.
// The name labels failures.
struct Kind {
  const char* name;
  XrefKind xref;
  Encryption encryption;
};
// DocumentSecurityStore picks the entries 0 and 2 by index, so a new order here changes what that
// test covers.
constexpr Kind kKinds[] = {
    {"table", XrefKind::kTable, Encryption::kNone},
    {"object streams", XrefKind::kObjectStreams, Encryption::kNone},
    {"aes-256", XrefKind::kTable, Encryption::kAes256},
    {"rc4", XrefKind::kTable, Encryption::kRc4_128},
};

// Prepare, sign the returned hashes' content, finalize: valid, covering the whole file, with
// the hashes of the byte ranges and no byte changed outside the span; a second signature by
// another signer keeps the first one valid.
TEST(PadesSigning, PrepareSignFinalizeTwiceStaysValid) {
  // Two services, so that the two signatures come from separate sets of keys.
  Service first, second;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string input = Fixture({{"locale", "en"}, {"signaturePlacement", "manual"}},
                                      {.pages = 3, .xref = k.xref, .encryption = k.encryption});
    std::istringstream in(input);
    auto prepared = AddPdfSignaturePrepare(in, Signer(), Manual(1));
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string bytes = Slurp(prepared->Document);
    ASSERT_EQ(bytes.compare(0, input.size(), input), 0) << "the input must stay a prefix";
    // The gap is "<", hex digits and ">": (65536 - 2) / 2 leaves room for a signature of 32767
    // bytes.
    EXPECT_EQ(prepared->Span.End - prepared->Span.Start, 65536);
    // The number after "p" is the page and the one after "s" counts the signatures, so the second
    // one, placed on page 3 below, is named p3;s2.
    EXPECT_EQ(FieldNames(bytes), std::vector<std::string>{"zv_sig;v1;p1;s1"});
    if (k.encryption != Encryption::kNone) {
      // This searches the raw file. FieldNames above reads the name through qpdf, which decrypts
      // it, while the stored bytes must not show it.
      EXPECT_EQ(bytes.find("zv_sig;v1"), std::string::npos) << "new objects are written encrypted";
    }

    // The signed bytes are cut out here by the span alone, so the checksum tools test the engine's
    // hashes independently.
    const std::string content = SignedPart(bytes, prepared->Span);
    auto content_file = first.dir.Put("ranges.bin", content);
    ASSERT_EQ(prepared->Hashes.size(), 2u);
    EXPECT_EQ(prepared->Hashes[0].Algorithm, "SHA-512");
    EXPECT_EQ(prepared->Hashes[0].Source, "pades");
    // The tool prints the file name behind the digest. SHA-512 has 64 bytes, thus 128 hex digits
    // to keep, and SHA-256 below has 64. The order of the hashes is fixed as well: SHA-512 first.
    EXPECT_EQ(Tool({"sha512sum", content_file.string()}).substr(0, 128), prepared->Hashes[0].Value);
    EXPECT_EQ(prepared->Hashes[1].Algorithm, "SHA-256");
    EXPECT_EQ(Tool({"sha256sum", content_file.string()}).substr(0, 64), prepared->Hashes[1].Value);

    // Slurp left the read position at the end, so the stream is rewound before it is handed on.
    prepared->Document.clear();
    prepared->Document.seekg(0);
    auto done =
        AddPdfSignatureFinalize(Context(), prepared->Document, prepared->Span, nullptr, first.SignContent(content));
    ASSERT_TRUE(done) << done.error().Text();
    const std::string signed_pdf = Slurp(*done);
    // The value goes into space that is already reserved. If the size changed, the offsets in the
    // cross-reference data and the byte range would no longer fit.
    ASSERT_EQ(signed_pdf.size(), bytes.size());
    EXPECT_EQ(SignedPart(signed_pdf, prepared->Span), content) << "finalize changed bytes outside the span";
    Checked once = Pdfsig(first.dir, signed_pdf);
    EXPECT_EQ(once.valid, 1) << once.out;
    EXPECT_TRUE(once.total) << once.out;
    std::string report;
    EXPECT_TRUE(test_support::QpdfCheckClean(first.dir.Put("signed.pdf", signed_pdf), &report)) << report;

    // The second signer signs through the one-call road, signing the SHA-512 hash.
    std::istringstream again(signed_pdf);
    // The callback gets both digests as hex text and may sign either, as long as it names the
    // matching algorithm to SignDigest.
    auto sign = [&](const std::string& sha512, const std::string& sha256) -> Result<SignatureComponents> {
      EXPECT_EQ(sha256.size(), 64u);
      return SignatureComponents{second.SignDigest(sha512, EVP_sha512()), std::nullopt};
    };
    auto twice = AddPDFSignature(Context(), again, sign, Signer("Second Signer"), Manual(3));
    ASSERT_TRUE(twice) << twice.error().Text();
    const std::string both = Slurp(*twice);
    // Everything the first signature covers must still be there byte for byte; rewriting the file
    // would invalidate it.
    EXPECT_EQ(both.compare(0, signed_pdf.size(), signed_pdf), 0);
    EXPECT_EQ(FieldNames(both), (std::vector<std::string>{"zv_sig;v1;p1;s1", "zv_sig;v1;p3;s2"}));
    Checked two = Pdfsig(first.dir, both);
    EXPECT_EQ(two.valid, 2) << two.out;
    EXPECT_TRUE(two.total) << two.out;
  }
}

// Damaged documents that readers open are prepared and signed into documents pdfsig finds valid
// and whole, which qpdf opens without rebuilding anything, with their encryption kept. One
// without pages to sign on is refused, not written; so is one that qpdf did not read whole, with
// what it left out.
TEST(PadesSigning, DamagedInputsAreSignedIntoValidDocuments) {
  // One service and one set of options serve all the damaged fixtures; only the input differs.
  Service service;
  model::DocumentOptions options;
  options.SignaturePlacement = "manual";
  options.SignatureCount = 1;
  options.DigitalArchiveOptions.Uri = "https://archive.example/files/f-1";
  options.DigitalArchiveOptions.EncryptionKey = test_support::kTestKeyHex;
  for (const std::string& name : test_support::DamagedFixtureNames()) {
    SCOPED_TRACE(name);
    const std::string damaged = test_support::DamagedFixture(name);
    // Page count and encryption are read before anything is changed, to be compared with the
    // signed result at the end.
    const test_support::ReadersView before = test_support::ReadWithTools(service.dir.Put("in.pdf", damaged));
    std::istringstream damaged_in(damaged);
    auto prepared = prepare::PrepareForSigning(Context(), damaged_in, options);
    // For a document that qpdf reads only in part, the preparation itself must fail, and the error
    // must begin by saying that an object is the cause.
    if (!test_support::DamagedFixtureReadWhole(name)) {
      ASSERT_FALSE(prepared);
      EXPECT_TRUE(prepared.error().Text().starts_with("the document cannot be read whole: object "))
          << prepared.error().Text();
      continue;
    }
    ASSERT_TRUE(prepared) << prepared.error().Text();
    // From here on the input is the prepared document, not the damaged one, so the prefix check
    // below speaks of what signing appended.
    const std::string input = prepared->Document.str();
    std::istringstream in(input);
    auto sign = [&](const std::string& sha512, const std::string&) -> Result<SignatureComponents> {
      return SignatureComponents{service.SignDigest(sha512, EVP_sha512()), std::nullopt};
    };
    auto done = AddPDFSignature(Context(), in, sign, Signer(), Manual(1));
    // A document without pages passes the preparation and is refused when it is signed, since
    // Manual(1) names a page that isn't there.
    if (before.pages == 0) {
      EXPECT_FALSE(done);
      continue;
    }
    ASSERT_TRUE(done) << done.error().Text();
    const std::string signed_pdf = Slurp(*done);
    EXPECT_EQ(signed_pdf.compare(0, input.size(), input), 0) << "the input must stay a prefix";
    Checked checked = Pdfsig(service.dir, signed_pdf);
    EXPECT_EQ(checked.valid, 1) << checked.out;
    EXPECT_TRUE(checked.total) << checked.out;
    const test_support::ReadersView after = test_support::ReadWithTools(service.dir.Put("out.pdf", signed_pdf));
    EXPECT_TRUE(after.qpdf_opens) << after.report;
    // Opening alone proves little, because qpdf also opens a broken file by rebuilding its
    // cross-reference table; the report must show no repair.
    EXPECT_FALSE(after.qpdf_repairs) << after.report;
    EXPECT_EQ(after.pages, before.pages) << after.report;
    EXPECT_EQ(after.encryption, before.encryption) << after.report;
  }
}

// A position that names only its page (how a seal is placed) gives an invisible signature: a
// zero-size widget without appearance, still valid and covering the whole file.
TEST(PadesSigning, PositionWithoutSizeSignsInvisibly) {
  Service service;
  const std::string input = Fixture({{"locale", "en"}, {"signaturePlacement", "manual"}}, {.pages = 2});
  std::istringstream in(input);
  // Only the page is set. The size keeps its default, and that is what makes the signature
  // invisible.
  model::SignaturePosition page_only;
  page_only.PageNo = 1;
  auto sign = [&](const std::string& sha512, const std::string&) -> Result<SignatureComponents> {
    return SignatureComponents{service.SignDigest(sha512, EVP_sha512()), std::nullopt};
  };
  auto done = AddPDFSignature(Context(), in, sign, Signer(), page_only);
  ASSERT_TRUE(done) << done.error().Text();
  const std::string signed_pdf = Slurp(*done);
  Checked checked = Pdfsig(service.dir, signed_pdf);
  EXPECT_EQ(checked.valid, 1) << checked.out;
  EXPECT_TRUE(checked.total) << checked.out;

  QPDF q;
  q.processMemoryFile("signed", signed_pdf.data(), signed_pdf.size());
  // The fixture is signed once, so the new widget is the first entry of /Fields.
  QPDFObjectHandle widget = q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
  EXPECT_EQ(widget.getKey("/T").getUTF8Value(), "zv_sig;v1;p1;s1");
  EXPECT_EQ(widget.getKey("/Rect").unparse(), "[ 0 0 0 0 ]");
  EXPECT_FALSE(widget.hasKey("/AP"));

  // The fixture has two pages, so 3 is the first number past the end. The refusal must name the
  // page, so that a caller can see which position was wrong.
  model::SignaturePosition missing_page = page_only;
  missing_page.PageNo = 3;
  std::istringstream again(input);
  auto refused = AddPDFSignature(Context(), again, sign, Signer(), missing_page);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("page 3 not found"), std::string::npos) << refused.error().Text();
}

// A document that may be taken over is signed in its own bytes. A signing that fails before the
// signature is written in (a misplaced position, no signature value) leaves it as it was, so it
// can be signed again; a signing that succeeds has taken it.
TEST(PadesSigning, TakeableDocumentIsSignedInPlaceAndGivenBackOnFailure) {
  Service service;
  const std::string input = Fixture({{"locale", "en"}, {"signaturePlacement", "manual"}}, {.pages = 2});
  // The input string is const and stays the reference for the comparisons below, whatever happens
  // to the document.
  reader::TakeableDocument document(input);
  auto sign = [&](const std::string& sha512, const std::string&) -> Result<SignatureComponents> {
    return SignatureComponents{service.SignDigest(sha512, EVP_sha512()), std::nullopt};
  };
  // A signer that gives up. The callback is handed digests, so by then the update has been laid
  // out and must be taken back before the error is returned.
  auto refuse = [](const std::string&, const std::string&) -> Result<SignatureComponents> {
    return Fail("no signature value");
  };
  // The failures come from different places: page 5 doesn't exist in a document of two pages,
  // while the second case has a good position and fails in the signer.
  const struct {
    const char* name;
    SignFunction sign;
    int page;
  } failures[] = {{"misplaced", sign, 5}, {"unsigned", refuse, 1}};
  // Both failures and the final signing use the same document, so anything left over from one
  // round would show in the next.
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    auto failed = AddPDFSignature(Context(), document, failure.sign, Signer(), Manual(failure.page));
    ASSERT_FALSE(failed);
    // This also needs the read position back at the start, since Slurp reads from wherever the
    // stream stands.
    EXPECT_EQ(Slurp(document), input);
  }

  auto done = AddPDFSignature(Context(), document, sign, Signer(), Manual(1));
  ASSERT_TRUE(done) << done.error().Text();
  const std::string signed_pdf = Slurp(*done);
  EXPECT_EQ(signed_pdf.compare(0, input.size(), input), 0);
  Checked checked = Pdfsig(service.dir, signed_pdf);
  EXPECT_EQ(checked.valid, 1) << checked.out;
  EXPECT_TRUE(checked.total) << checked.out;
  // The bytes have moved into the result, so the document reads as empty and must not be signed
  // again.
  EXPECT_EQ(Slurp(document), "");
}

// The /ByteRange of the document's first signature field.
std::vector<long long> FirstByteRange(const std::string& pdf) {
  // The array holds offset and length of the part before the gap, then of the part behind it. With
  // [0 100 65636 500] the signature covers the bytes 0 to 99 and 65636 to 66135.
  QPDF q;
  q.processMemoryFile("doc", pdf.data(), pdf.size());
  QPDFObjectHandle range =
      q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0).getKey("/V").getKey("/ByteRange");
  std::vector<long long> out;
  for (QPDFObjectHandle item : range.aitems()) out.push_back(item.getIntValue());
  return out;
}

// Hashes the data in one go with OpenSSL, independently of the states the engine carries on. The
// call sets the size, so SHA-256 gives 32 bytes and thus 64 digits.
std::string HexDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &size, md, nullptr), 1);
  return encoding::HexEncode(std::span<const std::uint8_t>(out, size));
}

// A prepared document keeps the digest states after its bytes; signing it continues from them
// instead of hashing it again. On every road of the preparation the digests handed to the signer
// are those of the signed output's byte ranges, and states of other bytes are not used.
TEST(PadesSigning, DigestsContinuedFromThePreparationAreThoseOfTheSignedRanges) {
  Service service;
  // The road with the empty placement signs on signature pages, the others at a manual position.
  // The last one pairs a good document with foreign digest states.
  const struct {
    const char* name;
    std::string placement;
    test_support::FixtureOptions fixture;
    bool states_of_another_document;
  } roads[] = {
      {"signature pages", "", {.pages = 2}, false},
      {"manual", "manual", {.pages = 2}, false},
      {"manual, object streams", "manual", {.pages = 1, .xref = XrefKind::kObjectStreams}, false},
      {"manual, aes-256", "manual", {.pages = 1, .encryption = Encryption::kAes256}, false},
      {"states of another document", "manual", {.pages = 2}, true},
  };
  auto prepare = [](const std::string& placement, const test_support::FixtureOptions& fixture) {
    model::DocumentOptions options;
    options.SignaturePlacement = placement;
    options.DigitalArchiveOptions.Uri = "https://archive.example/files/f-1";
    options.DigitalArchiveOptions.EncryptionKey = test_support::kTestKeyHex;
    std::istringstream in(test_support::MakeFixturePdf(fixture));
    return prepare::PrepareForSigning(Context(), in, options);
  };
  // Made from one page, while the road that borrows these states uses two, so they belong to other
  // bytes than those they are handed over with.
  auto other = prepare("manual", {.pages = 1});
  ASSERT_TRUE(other) << other.error().Text();

  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    auto prepared = prepare(road.placement, road.fixture);
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string bytes = prepared->Document.str();
    ASSERT_NE(prepared->States, nullptr);
    // Signing continues right behind the prepared bytes, so the states must cover exactly that
    // many.
    EXPECT_EQ(prepared->States->Size(), bytes.size());
    // With foreign states the signing must still succeed by hashing the document's own bytes. Had
    // they been used, the digest comparisons below would fail.
    reader::TakeableDocument document(bytes, road.states_of_another_document ? other->States : prepared->States);

    std::string sha512, sha256;
    // Keeps the digests as the signer sees them, to compare them with the finished file.
    auto sign = [&](const std::string& a, const std::string& b) -> Result<SignatureComponents> {
      sha512 = a;
      sha256 = b;
      return SignatureComponents{service.SignDigest(a, EVP_sha512()), std::nullopt};
    };
    // Outside manual placement no position is given; a default one stands in its place.
    auto done = AddPDFSignature(Context(), document, sign, Signer(),
                                road.placement == "manual" ? Manual(1) : model::SignaturePosition{});
    ASSERT_TRUE(done) << done.error().Text();
    const std::string signed_pdf = Slurp(*done);
    ASSERT_EQ(signed_pdf.compare(0, bytes.size(), bytes), 0);
    const std::vector<long long> range = FirstByteRange(signed_pdf);
    ASSERT_EQ(range.size(), 4u);
    // Cut out by the /ByteRange written in the file, which is what a verifier goes by, and not by
    // anything the engine returned.
    const std::string ranges = signed_pdf.substr(static_cast<size_t>(range[0]), static_cast<size_t>(range[1])) +
                               signed_pdf.substr(static_cast<size_t>(range[2]), static_cast<size_t>(range[3]));
    EXPECT_EQ(sha512, HexDigest(EVP_sha512(), ranges));
    EXPECT_EQ(sha256, HexDigest(EVP_sha256(), ranges));
    Checked checked = Pdfsig(service.dir, signed_pdf);
    EXPECT_EQ(checked.valid, 1) << checked.out;
    EXPECT_TRUE(checked.total) << checked.out;
  }
}

// Asks the shell whether the program can be found. The name goes into the command line as it is,
// so it must be a plain program name.
bool Installed(const std::string& tool) { return RunTool({"sh", "-c", "command -v " + tool}).status == 0; }

// A document signed first by another program keeps that signature valid after ours.
TEST(PadesSigning, SignatureOfAnotherSignerStaysValid) {
  Service ours;
  ScratchDir other;
  // The other signer has a self-signed certificate and a key of its own, kept in a separate
  // directory from ours.
  Tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (other / "k.pem").string(), "-out",
        (other / "c.pem").string(), "-subj", "/CN=Other Signer", "-days", "2"});
  auto input = other.Put("in.pdf", Fixture({{"signaturePlacement", "manual"}}, {.pages = 2}));
  const auto out = other / "out.pdf";
  struct OtherSigner {
    const char* name;
    std::vector<std::string> need;
    std::vector<std::vector<std::string>> steps;
  };
  // The "sql:" prefix picks the SQLite form of the NSS database; certutil, pk12util and pdfsig
  // must all get the same text to work on the same store.
  const std::string nss = "sql:" + (other / "nss").string();
  // Each entry lists the programs it needs and the commands in the order they must run. pdfsig
  // takes its key from an NSS database by nickname, so the steps first create the database, pack
  // key and certificate into a PKCS #12 file named "other", and import that file.
  const OtherSigner signers[] = {
      {"pdfsig",
       {"pdfsig", "certutil", "pk12util"},
       {{"mkdir", "-p", (other / "nss").string()},
        {"certutil", "-N", "-d", nss, "--empty-password"},
        {"openssl", "pkcs12", "-export", "-inkey", (other / "k.pem").string(), "-in", (other / "c.pem").string(),
         "-name", "other", "-passout", "pass:", "-out", (other / "o.p12").string()},
        {"pk12util", "-i", (other / "o.p12").string(), "-d", nss, "-W", ""},
        {"pdfsig", "-nssdir", nss, "-add-signature", "-nick", "other", input.string(), out.string()}}},
      {"podofosign",
       {"podofosign"},
       {{"podofosign", "-in", input.string(), "-out", out.string(), "-cert", (other / "c.pem").string(), "-pkey",
         (other / "k.pem").string()}}},
  };
  int ran = 0;
  for (const OtherSigner& signer : signers) {
    SCOPED_TRACE(signer.name);
    // Programs that aren't installed drop this signer without failing the test; ran counts those
    // that were really tried.
    if (!std::all_of(signer.need.begin(), signer.need.end(), Installed)) continue;
    ++ran;
    for (const auto& step : signer.steps) Tool(step);
    // Both signers write to the same path, so the result is read before the next one runs.
    const std::string signed_once = test_support::ReadFile(out);
    // Must hold before ours is added, otherwise the count of two further down would say nothing
    // about who broke what.
    ASSERT_EQ(Pdfsig(other, signed_once).valid, 1);
    std::istringstream in(signed_once);
    // This signer uses the SHA-256 digest, so the algorithm given to SignDigest changes with it.
    auto sign = [&](const std::string&, const std::string& sha256) -> Result<SignatureComponents> {
      return SignatureComponents{ours.SignDigest(sha256, EVP_sha256()), std::nullopt};
    };
    auto done = AddPDFSignature(Context(), in, sign, Signer(), Manual(2));
    ASSERT_TRUE(done) << done.error().Text();
    Checked both = Pdfsig(other, Slurp(*done));
    EXPECT_EQ(both.valid, 2) << both.out;
    EXPECT_TRUE(both.total) << both.out;
  }
  // If no program was there, the test is reported as skipped, because a pass would claim a check
  // that never ran.
  if (ran == 0) GTEST_SKIP() << "neither pdfsig with the NSS tools nor podofosign is installed";
}

// The validation material as raw DER bytes; the test encodes it with B64 before handing it over.
struct Pki {
  std::string ca, signer, crl, ocsp;
};

// CA and signer certificates, a CRL of the CA and an OCSP response about the signer, as DER.
Pki MakeValidationMaterial(const Service& s) {
  const ScratchDir& d = s.dir;
  // The command "openssl ca" needs its database and CRL number file to exist, and the
  // configuration has to name both. The empty database gives a CRL without revoked certificates.
  test_support::WriteFile(d / "index.txt", "");
  test_support::WriteFile(d / "crlnumber", "01\n");
  test_support::WriteFile(d / "ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + (d / "index.txt").string() +
                                            "\ncrlnumber=" + (d / "crlnumber").string() +
                                            "\ndefault_md=sha256\ndefault_crl_days=2\n");
  Pki p;
  p.ca = Der(d, "ca.der",
             {"openssl", "x509", "-in", s.pki.ca_cert.string(), "-outform", "DER", "-out", (d / "ca.der").string()});
  p.signer = Der(
      d, "signer.der",
      {"openssl", "x509", "-in", s.pki.signer_cert.string(), "-outform", "DER", "-out", (d / "signer.der").string()});
  // The CA's key is expected under the fixed name ca.key in the scratch directory. This command
  // writes the CRL as PEM, hence the conversion to DER after it.
  Tool({"openssl", "ca", "-gencrl", "-config", (d / "ca.cnf").string(), "-keyfile", (d / "ca.key").string(), "-cert",
        s.pki.ca_cert.string(), "-out", (d / "crl.pem").string()});
  p.crl = Der(d, "crl.der",
              {"openssl", "crl", "-in", (d / "crl.pem").string(), "-outform", "DER", "-out", (d / "crl.der").string()});
  // Given an index and no address, openssl answers the request itself, with the CA certificate as
  // responder. The signer is not in the empty index, so the response can't call it good; the test
  // only counts stored responses and doesn't read their status.
  p.ocsp = Der(d, "ocsp.der",
               {"openssl", "ocsp", "-index", (d / "index.txt").string(), "-rsigner", s.pki.ca_cert.string(), "-rkey",
                (d / "ca.key").string(), "-CA", s.pki.ca_cert.string(), "-issuer", s.pki.ca_cert.string(), "-cert",
                s.pki.signer_cert.string(), "-ndays", "1", "-respout", (d / "ocsp.der").string()});
  return p;
}

struct DssCounts {
  bool present = false;
  int certs = 0, crls = 0, ocsps = 0;
  bool vri = false;
};

// The store as qpdf reports it.
DssCounts ReadDss(const ScratchDir& dir, const std::string& pdf) {
  auto file = dir.Put("dss.pdf", pdf);
  // In this JSON form the objects are keyed by their reference, such as "7 0 R", with the trailer
  // among them, so the catalog is found by looking up the trailer's /Root text.
  auto json = nlohmann::json::parse(Tool({"qpdf", "--json=1", "--json-key=objects", file.string()}));
  const auto& objects = json["objects"];
  std::string root_ref = objects["trailer"]["/Root"];
  const auto& root = objects[root_ref];
  DssCounts c;
  if (!root.contains("/DSS")) return c;
  c.present = true;
  nlohmann::json dss = root["/DSS"];
  // The store may be written in place or as an object of its own. A reference shows up as a
  // string, which is also the key of the object it means.
  if (dss.is_string()) dss = objects[dss.get<std::string>()];
  // Counts one list of the store, following a reference as above. A list that is absent counts 0
  // just like an empty one, so present and vri are needed to tell whether there is a store at all.
  auto count = [&](const char* key) {
    if (!dss.contains(key)) return 0;
    nlohmann::json array = dss[key];
    if (array.is_string()) array = objects[array.get<std::string>()];
    return static_cast<int>(array.size());
  };
  c.certs = count("/Certs");
  c.crls = count("/CRLs");
  c.ocsps = count("/OCSPs");
  c.vri = dss.contains("/VRI");
  return c;
}

// Finalize with validation material adds the store; a repeat adds nothing twice; the
// signature stays valid through both updates.
TEST(PadesSigning, DocumentSecurityStore) {
  Service s;
  const Pki p = MakeValidationMaterial(s);
  ASSERT_FALSE(p.ocsp.empty());
  ASSERT_FALSE(p.crl.empty());
  // One plain and one encrypted form, since the store's objects must be written to suit the
  // document's encryption.
  for (const Kind& k : {kKinds[0], kKinds[2]}) {
    SCOPED_TRACE(k.name);
    std::istringstream in(Fixture({{"signaturePlacement", "manual"}}, {.xref = k.xref, .encryption = k.encryption}));
    // The lists are CRLs, OCSP responses, signing certificates and other certificates, in the
    // order AddDss takes them below. The signer is in both certificate lists, so three entries
    // must become two stored ones.
    SignatureState state{{B64(p.crl)}, {B64(p.ocsp)}, {B64(p.signer)}, {B64(p.ca), B64(p.signer)}};
    auto sign = [&](const std::string&, const std::string& sha256) -> Result<SignatureComponents> {
      return SignatureComponents{s.SignDigest(sha256, EVP_sha256()), state};
    };
    auto done = AddPDFSignature(Context(), in, sign, Signer(), Manual(1));
    ASSERT_TRUE(done) << done.error().Text();
    const std::string with_store = Slurp(*done);
    DssCounts c = ReadDss(s.dir, with_store);
    EXPECT_TRUE(c.present);
    EXPECT_EQ(c.certs, 2);  // the repeated signer certificate is stored once
    EXPECT_EQ(c.crls, 1);
    EXPECT_EQ(c.ocsps, 1);
    EXPECT_TRUE(c.vri);
    Checked once = Pdfsig(s.dir, with_store);
    EXPECT_EQ(once.valid, 1) << once.out;

    std::istringstream repeat_in(with_store);
    // Hands the same material to the finished document, this time directly through AddDss without
    // a new signature.
    auto repeat =
        AddDss(Context(), repeat_in, state.AllCRLsB64, state.AllOCSPsB64, state.SigningCertsB64, state.OtherCertsB64);
    ASSERT_TRUE(repeat) << repeat.error().Text();
    const std::string repeated = Slurp(*repeat);
    // The repeat still appends an update; only the stored entries don't grow.
    EXPECT_GT(repeated.size(), with_store.size());
    DssCounts r = ReadDss(s.dir, repeated);
    EXPECT_EQ(r.certs, 2);
    EXPECT_EQ(r.crls, 1);
    EXPECT_EQ(r.ocsps, 1);
    EXPECT_EQ(Pdfsig(s.dir, repeated).valid, 1);
  }

  // Empty lists still add an (empty) store in a new update.
  const std::string plain = test_support::MakeFixturePdf();
  std::istringstream plain_in(plain);
  auto empty = AddDss(Context(), plain_in, {}, {}, {}, {});
  ASSERT_TRUE(empty) << empty.error().Text();
  const std::string with_empty = Slurp(*empty);
  EXPECT_GT(with_empty.size(), plain.size());
  DssCounts e = ReadDss(s.dir, with_empty);
  EXPECT_TRUE(e.present);
  EXPECT_TRUE(e.vri);
  EXPECT_EQ(e.certs + e.crls + e.ocsps, 0);

  // URL-safe Base64 is not accepted.
  std::istringstream bad_in(plain);
  // Four characters are a full Base64 group, so the length is fine and only the alphabet can be
  // the reason for the refusal.
  auto bad = AddDss(Context(), bad_in, {}, {}, {"-_-_"}, {});
  ASSERT_FALSE(bad);
}

// Finalize patches only a span of "<", 65534 zeros and ">" inside the document; the value is
// at most 32767 bytes.
TEST(PadesSigning, FinalizeChecksSignatureAndSpan) {
  // One prepared document serves all the attempts below; its bytes and span are kept, and each
  // attempt starts from a fresh copy.
  std::istringstream in(Fixture({{"signaturePlacement", "manual"}}));
  auto prepared = AddPdfSignaturePrepare(in, Signer(), Manual(1));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string bytes = Slurp(prepared->Document);
  const model::SignatureBytesPosition span = prepared->Span;
  // Both ways in: a stream that is read, and the prepared document taken over and patched
  // where it lies. They must agree.
  auto finalize = [&](model::SignatureBytesPosition at, const std::string& value) {
    std::istringstream prepared_in(bytes);
    auto read = AddPdfSignatureFinalize(Context(), prepared_in, at, nullptr, value);
    // Passing a temporary stream picks the way that takes the document over, while the named
    // stream above is only read.
    auto taken = AddPdfSignatureFinalize(Context(), std::istringstream(bytes), at, nullptr, value);
    EXPECT_EQ(static_cast<bool>(read), static_cast<bool>(taken));
    if (read && taken) {
      // Compared inside EXPECT_TRUE, so a difference doesn't print two whole documents.
      EXPECT_TRUE(Slurp(*taken) == Slurp(*read)) << "the two ways in differ";
      // Slurp moved the read position to the end, and the caller still wants to read the result.
      taken->seekg(0);
    }
    if (!read && !taken) {
      EXPECT_EQ(read.error().Text(), taken.error().Text());
    }
    return taken;
  };

  // The longest value that fits: 32767 bytes make 65534 hex digits, and the two brackets bring it
  // to the 65536 bytes of the gap. No zero is left over, so the whole gap can be compared.
  const std::string longest(32767, '\x5a');
  auto full = finalize(span, longest);
  ASSERT_TRUE(full) << full.error().Text();
  const std::string patched = Slurp(*full);
  std::string expected = "<";
  for (int i = 0; i < 32767; ++i) expected += "5a";
  EXPECT_EQ(patched.substr(static_cast<size_t>(span.Start), 65536), expected + ">");
  EXPECT_EQ(SignedPart(patched, span), SignedPart(bytes, span));

  // One byte more would need 65536 digits and overwrite the closing bracket, so it must be refused
  // before anything is written.
  auto too_long = finalize(span, std::string(32768, '\x01'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Text(), "signature is too long");

  // An empty value is no error; the gap keeps its zeros and the document comes back unchanged.
  auto empty = finalize(span, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(Slurp(*empty), bytes);

  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // The length alone doesn't decide: the third, fourth and fifth spans are exactly 65536 bytes
  // long, such as -5 to 65531, and must be refused for where they lie.
  const model::SignatureBytesPosition bad_spans[] = {
      {span.Start + 1, span.End},      // short span
      {span.Start - 1, span.End},      // starts before the value
      {span.Start + 2, span.End + 2},  // not on the brackets
      {size - 10, size + 65526},       // beyond the end
      {-5, 65531},                     // negative
      {span.End, span.Start},          // reversed
  };
  for (const auto& bad : bad_spans) {
    SCOPED_TRACE(std::to_string(bad.Start) + ".." + std::to_string(bad.End));
    // The helper also checks that both ways in refuse the span with the same error text.
    EXPECT_FALSE(finalize(bad, "abc"));
  }
  // A span that was already filled is not patched again.
  std::istringstream filled_in(patched);
  EXPECT_FALSE(AddPdfSignatureFinalize(Context(), filled_in, span, nullptr, "abc"));
}

}  // namespace
}  // namespace norvanta::pdf::signing
