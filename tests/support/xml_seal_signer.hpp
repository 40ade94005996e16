#pragma once
// The service's side of an XML seal, for tests: a self-signed RSA certificate and key made with
// openssl, and the enveloped signature element over a document hash that the service would
// return. Made with openssl and xmllint, independently of the code under test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/external_tool.hpp"

namespace norvanta::test_support {

inline constexpr std::string_view kXmlDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// `xmllint --exc-c14n` of the bytes (the whole document, without comments).
inline std::string XmllintExclusiveC14n(std::string_view xml) {
  ScratchDir dir;
  const auto run = RunTool({"xmllint", "--exc-c14n", dir.Put("in.xml", xml).string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  return run.output;
}

// A self-signed RSA certificate and its key.
struct XmlSealSigner {
  ScratchDir dir;
  std::string key = (dir.Path() / "key.pem").string();
  std::string cert = (dir.Path() / "cert.pem").string();

  XmlSealSigner() {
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

  // An enveloped signature over the whole document (the root element without the signature)
  // whose digest is `hash` ("0x" and the hex SHA-256 of the canonical root), in the form
  // libxml2 writes back unchanged.
  std::string SignatureElement(std::string_view hash) const {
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
        encoding::Base64Encode(digest ? *digest : encoding::Bytes{}) + "</ds:DigestValue></ds:Reference>";
    // Exclusive canonicalisation renders the prefix's declaration on SignedInfo wherever it
    // sits, so the standalone element canonicalises as it does inside the signature.
    const std::string canonical_signed_info = XmllintExclusiveC14n(
        "<ds:SignedInfo xmlns:ds=\"" + std::string(kXmlDsigNamespace) + "\">" + signed_info_body + "</ds:SignedInfo>");
    return "<ds:Signature xmlns:ds=\"" + std::string(kXmlDsigNamespace) + "\"><ds:SignedInfo>" + signed_info_body +
           "</ds:SignedInfo><ds:SignatureValue>" + SignBase64(canonical_signed_info) +
           "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + CertificateBase64() +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></ds:Signature>";
  }

  // `xmlsec1 --verify` of the document with this certificate as the trusted one.
  ToolRun Verify(std::string_view document) const {
    ScratchDir scratch;
    return RunTool({"xmlsec1", "--verify", "--trusted-pem", cert, scratch.Put("sealed.xml", document).string()});
  }
};

}  // namespace norvanta::test_support
