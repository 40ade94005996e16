// The whole XML road of a seal, judged by xmlsec1: the test plays the service and signs the
// hash our code computes with a test key; the spliced document must verify.
#include <gtest/gtest.h>

#include <string>

#include "cmds/xades/canonical_form.hpp"
#include "cmds/xades/normalize.hpp"
#include "cmds/xades/signature.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/external_tool.hpp"
#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using test_support::RunTool;
using test_support::ScratchDir;
using testing::MustRead;
using testing::MustWrite;
using testing::XmllintExclusiveC14n;

// A self-signed RSA certificate and its key, made with openssl.
struct TestSigner {
  ScratchDir dir;
  std::string key = (dir.Path() / "key.pem").string();
  std::string cert = (dir.Path() / "cert.pem").string();

  TestSigner() {
    const auto made = RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                               "-subj", "/CN=Seal Test", "-days", "2"});
    EXPECT_EQ(made.status, 0) << made.errors;
  }

  std::string CertificateBase64() const {
    const auto der = RunTool({"openssl", "x509", "-in", cert, "-outform", "DER"});
    return encoding::Base64Encode(encoding::AsBytes(der.output));
  }

  std::string SignBase64(std::string_view bytes) const {
    const auto signed_bytes = RunTool({"openssl", "dgst", "-sha256", "-sign", key}, bytes);
    EXPECT_EQ(signed_bytes.status, 0) << signed_bytes.errors;
    return encoding::Base64Encode(encoding::AsBytes(signed_bytes.output));
  }
};

constexpr std::string_view kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// What the service would return for the hash: an enveloped signature over the whole document
// (the root element without the signature), in the form libxml2 writes back unchanged.
std::string MakeSignatureElement(const TestSigner& signer, std::string_view hash) {
  auto digest = encoding::HexDecode(hash.substr(2));
  EXPECT_TRUE(digest.has_value());
  const std::string signed_info_body =
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
      "<ds:Reference URI=\"\"><ds:Transforms>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
      "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>" +
      encoding::Base64Encode(*digest) + "</ds:DigestValue></ds:Reference>";
  // Exclusive canonicalisation renders the prefix's declaration on SignedInfo wherever it sits,
  // so the standalone element canonicalises as it does inside the signature.
  const std::string canonical_signed_info = XmllintExclusiveC14n("<ds:SignedInfo xmlns:ds=\"" + std::string(kDsigNs) +
                                                                 "\">" + signed_info_body + "</ds:SignedInfo>");
  return "<ds:Signature xmlns:ds=\"" + std::string(kDsigNs) + "\"><ds:SignedInfo>" + signed_info_body +
         "</ds:SignedInfo><ds:SignatureValue>" + signer.SignBase64(canonical_signed_info) +
         "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + signer.CertificateBase64() +
         "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>";
}

struct SealCase {
  const char* name;
  const char* input;
  bool written_as_read;  // the normalised input is written back byte for byte
};

const SealCase kSealCases[] = {
    {"compact document",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<inv:Invoice xmlns:inv=\"urn:example:invoice\" xmlns:unused=\"urn:unused\" id=\"A-1\">"
     "<inv:Party role=\"seller\">M\xC3\xBCller &amp; S\xC3\xB6hne</inv:Party><!-- kept -->"
     "<inv:Amount currency=\"CHF\">120.50</inv:Amount><?pi data?><inv:Note><![CDATA[<b>bold</b>]]></inv:Note>"
     "<inv:Empty/></inv:Invoice>\n",
     true},
    {"pretty-printed document with a default namespace",
     "<?xml version=\"1.0\"?>\n<!-- issued -->\n<Invoice xmlns=\"urn:example:invoice\" xmlns:x=\"urn:x\">\n"
     "  <Party x:role=\"seller\">Weber</Party>\n  <Amount currency=\"CHF\">120.50</Amount>\n"
     "  <Lines>\n    <Line n=\"1\">  </Line>\n  </Lines>\n</Invoice>\n",
     false},
};

class SealSignatureTest : public ::testing::TestWithParam<SealCase> {};

TEST_P(SealSignatureTest, SplicedSignatureVerifiesWithXmlsec) {
  const SealCase& c = GetParam();
  TestSigner signer;
  Document document = MustRead(c.input);
  Normalize(document);
  ASSERT_FALSE(HasSignature(document));
  const std::string normalised = MustWrite(document);
  if (c.written_as_read) {
    EXPECT_EQ(normalised, c.input);
  }
  auto canonical = CanonicalizeRoot(document);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().Text();
  const std::string hash = HashHex(*canonical);

  const std::string signature = MakeSignatureElement(signer, hash);
  const Status spliced = Splice(document, signature);
  ASSERT_TRUE(spliced.has_value()) << spliced.error().Text();
  const std::string sealed = MustWrite(document);

  // Apart from the signature, which ends the root element, the document is as it was.
  const std::size_t root_end = normalised.rfind("</");
  ASSERT_NE(root_end, std::string::npos);
  EXPECT_EQ(sealed, normalised.substr(0, root_end) + signature + normalised.substr(root_end));

  ScratchDir dir;
  const auto verified =
      RunTool({"xmlsec1", "--verify", "--trusted-pem", signer.cert, dir.Put("sealed.xml", sealed).string()});
  EXPECT_EQ(verified.status, 0) << verified.errors << "\n" << sealed;

  // The signature covers the content: one changed character fails verification.
  std::string tampered = sealed;
  const std::size_t amount = tampered.find("120.50");
  ASSERT_NE(amount, std::string::npos);
  tampered.replace(amount, 6, "120.51");
  const auto refused =
      RunTool({"xmlsec1", "--verify", "--trusted-pem", signer.cert, dir.Put("tampered.xml", tampered).string()});
  EXPECT_NE(refused.status, 0) << refused.errors;

  // A sealed document is refused a second seal.
  Document reread = MustRead(sealed);
  EXPECT_TRUE(HasSignature(reread));
  EXPECT_TRUE(errors::Is(Splice(reread, signature).error(), ErrAlreadyContainsSignature));
}

INSTANTIATE_TEST_SUITE_P(Inputs, SealSignatureTest, ::testing::ValuesIn(kSealCases),
                         [](const ::testing::TestParamInfo<SealCase>& info) {
                           return testing::CaseName(info.param.name);
                         });

}  // namespace
}  // namespace norvanta::xades
