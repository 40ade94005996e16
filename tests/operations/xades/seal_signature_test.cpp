// The whole XML road of a seal, judged by xmlsec1: the test plays the service and signs the
// hash our code computes with a test key; the spliced document must verify.
#include <gtest/gtest.h>

#include <string>

#include "operations/xades/canonical_form.hpp"
#include "operations/xades/normalize.hpp"
#include "operations/xades/signature.hpp"
#include "support/xml_seal_signer.hpp"
#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using test_support::XmlSealSigner;
using testing::MustRead;
using testing::MustWrite;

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
  XmlSealSigner signer;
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

  const std::string signature = signer.SignatureElement(hash);
  const Status spliced = Splice(document, signature);
  ASSERT_TRUE(spliced.has_value()) << spliced.error().Text();
  const std::string sealed = MustWrite(document);

  // Apart from the signature, which ends the root element, the document is as it was.
  const std::size_t root_end = normalised.rfind("</");
  ASSERT_NE(root_end, std::string::npos);
  EXPECT_EQ(sealed, normalised.substr(0, root_end) + signature + normalised.substr(root_end));

  const auto verified = signer.Verify(sealed);
  EXPECT_EQ(verified.status, 0) << verified.errors << "\n" << sealed;

  // The signature covers the content: one changed character fails verification.
  std::string tampered = sealed;
  const std::size_t amount = tampered.find("120.50");
  ASSERT_NE(amount, std::string::npos);
  tampered.replace(amount, 6, "120.51");
  const auto refused = signer.Verify(tampered);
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
