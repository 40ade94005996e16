/*
 * Pins down which elements count as a signature and what splicing one in does to a document. Each
 * case is a short XML text that is parsed, handed to HasSignature or Splice, and written back, so
 * that whole outputs are compared as strings. The signatures are empty shells with the right
 * element name and namespace, since only structure matters here and no cryptography runs. Refusals
 * are checked twice over, by the error they give and by the document staying as it was.
 */
#include "operations/xades/signature.hpp"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using testing::MustRead;
using testing::MustWrite;

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";

// The text with every "@ds" replaced by the signature namespace.
std::string Ds(std::string text) {
  // The search resumes where the replacement starts, which ends because the namespace text
  // contains no "@ds" itself, so each pass leaves one marker fewer.
  for (std::size_t at = text.find("@ds"); at != std::string::npos; at = text.find("@ds", at)) {
    text.replace(at, 3, kDsig);
  }
  return text;
}

// An element counts only if its parent is the root, its local name is exactly Signature and its
// namespace matches in full. The prefix plays no part, and the "other namespace" case differs from
// the real one by the final "#" alone.
TEST(HasSignatureTest, OnlyDirectChildrenInTheSignatureNamespaceCount) {
  const struct {
    const char* name;
    std::string xml;
    bool has_signature;
  } cases[] = {
      {"ds prefix", Ds("<r><a/><ds:Signature xmlns:ds=\"@ds\"/></r>"), true},
      {"prefix declared on the root", Ds("<r xmlns:sig=\"@ds\"><sig:Signature/></r>"), true},
      {"default namespace", Ds("<r><Signature xmlns=\"@ds\"/></r>"), true},
      {"root in the default namespace", Ds("<r xmlns=\"@ds\"><Signature/></r>"), true},
      {"one level deeper", Ds("<r><a><ds:Signature xmlns:ds=\"@ds\"/></a></r>"), false},
      {"no namespace", "<r><Signature/></r>", false},
      {"other namespace", "<r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig\"><ds:Signature/></r>", false},
      {"other local name", Ds("<r><ds:SignatureValue xmlns:ds=\"@ds\"/></r>"), false},
      {"default namespace undeclared", Ds("<r xmlns=\"@ds\"><Signature xmlns=\"\"/></r>"), false},
      {"root itself", Ds("<ds:Signature xmlns:ds=\"@ds\"/>"), false},
  };
  for (const auto& c : cases) {
    // A non-fatal check with the case name lets the remaining cases run after one fails.
    EXPECT_EQ(HasSignature(MustRead(c.xml)), c.has_signature) << c.name;
  }
}

// Only the root element of the signature text is moved over: a declaration or comment before it is
// dropped, while whitespace inside it stays. A signature deeper in the document is no obstacle,
// because only children of the root are looked at. The expected texts end in a newline that the
// inputs lack, as writing adds it.
TEST(SpliceTest, AppendsTheSignatureAsTheLastChild) {
  const struct {
    const char* name;
    std::string document;
    std::string signature;
    std::string written;
  } cases[] = {
      {"after a final comment", "<r><a/><!-- end --></r>",
       Ds("<ds:Signature xmlns:ds=\"@ds\"><ds:SignedInfo/></ds:Signature>"),
       Ds("<r><a/><!-- end --><ds:Signature xmlns:ds=\"@ds\"><ds:SignedInfo/></ds:Signature></r>\n")},
      {"prefix sig, with declaration and comment before it", "<r xmlns:sig=\"urn:other\"><sig:a/></r>",
       Ds("<?xml version=\"1.0\"?>\n<!-- made by the service -->\n<sig:Signature xmlns:sig=\"@ds\" Id=\"s1\">\n  "
          "<sig:SignatureValue>AA==</sig:SignatureValue>\n</sig:Signature>"),
       Ds("<r xmlns:sig=\"urn:other\"><sig:a/><sig:Signature xmlns:sig=\"@ds\" Id=\"s1\">\n  "
          "<sig:SignatureValue>AA==</sig:SignatureValue>\n</sig:Signature></r>\n")},
      {"default namespace signature under a default namespace root", "<r xmlns=\"urn:r\"><a/></r>",
       Ds("<Signature xmlns=\"@ds\"><SignedInfo/></Signature>"),
       Ds("<r xmlns=\"urn:r\"><a/><Signature xmlns=\"@ds\"><SignedInfo/></Signature></r>\n")},
      {"signature inside", Ds("<r><a><ds:Signature xmlns:ds=\"@ds\"/></a></r>"), Ds("<ds:Signature xmlns:ds=\"@ds\"/>"),
       Ds("<r><a><ds:Signature xmlns:ds=\"@ds\"/></a><ds:Signature xmlns:ds=\"@ds\"/></r>\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = MustRead(c.document);
    const Status spliced = Splice(document, c.signature);
    ASSERT_TRUE(spliced.has_value()) << spliced.error().Text();
    // Comparing the whole text also catches namespace declarations that get lost, doubled or
    // renamed. In the second case "sig" means urn:other on the root and must be declared anew on
    // the signature.
    EXPECT_EQ(MustWrite(document), c.written);
    // Asked of the tree in memory, without writing and parsing again, so the spliced node must
    // already carry its namespace there.
    EXPECT_TRUE(HasSignature(document));
  }
}

TEST(SpliceTest, RefusalsLeaveTheDocumentUnchanged) {
  const std::string signed_document = Ds("<r><ds:Signature xmlns:ds=\"@ds\"/></r>");
  const std::string signature = Ds("<ds:Signature xmlns:ds=\"@ds\"/>");
  const struct {
    const char* name;
    std::string document;
    std::string signature;
    // The full expected text; left empty where the parser's wording is not pinned, and then only
    // the "xades: " prefix is checked.
    std::string error;
  } cases[] = {
      {"already signed", signed_document, signature, "xades: document already contains a ds:Signature element"},
      {"signature not well-formed", "<r/>", "<ds:Signature", ""},
      {"signature empty", "<r/>", "", "xades: parse signature: xades: line 1: Document is empty"},
      {"no namespace", "<r/>", "<Signature/>", "xades: expected ds:Signature root, got {}Signature"},
      {"other element", "<r/>", Ds("<ds:Object xmlns:ds=\"@ds\"/>"),
       Ds("xades: expected ds:Signature root, got {@ds}Object")},
      {"other namespace", "<r/>", "<x:Signature xmlns:x=\"urn:x\"/>",
       "xades: expected ds:Signature root, got {urn:x}Signature"},
      {"external entity in the signature", "<r/>",
       Ds("<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><ds:Signature xmlns:ds=\"@ds\">&x;</ds:Signature>"),
       "xades: parse signature: xades: the document declares the external entity \"x\"; external entities are "
       "never loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document document = MustRead(c.document);
    // Taken from the writer rather than from the input text, since writing adds a final newline
    // and would make the two differ anyway.
    const std::string before = MustWrite(document);
    const Status spliced = Splice(document, c.signature);
    ASSERT_FALSE(spliced.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(spliced.error().Text(), c.error);
    }
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(spliced.error().Text().rfind("xades: ", 0), 0u) << spliced.error().Text();
    EXPECT_EQ(MustWrite(document), before);
  }
  // One refusal must match both error values, so callers may test for either. The second call
  // meets the same document, which the first refusal left as it was.
  Document document = MustRead(signed_document);
  EXPECT_TRUE(errors::Is(Splice(document, signature).error(), ErrAlreadyContainsSignature));
  EXPECT_TRUE(errors::Is(Splice(document, signature).error(), ErrSignatureAlreadyPresent));
}

TEST(SpliceTest, DocumentWithoutRootElementFails) {
  Document document = MustRead("<r/>");
  xmlNode* root = xmlDocGetRootElement(document.Tree());
  // The parser gives no document without a root, so the root is taken out by hand. It has to be
  // unlinked before it is freed, because xmlFreeNode does not detach a node and the document would
  // keep a pointer to freed memory.
  xmlUnlinkNode(root);
  xmlFreeNode(root);
  const Status spliced = Splice(document, Ds("<ds:Signature xmlns:ds=\"@ds\"/>"));
  ASSERT_FALSE(spliced.has_value());
  EXPECT_EQ(spliced.error().Text(), "xades: document has no root element");
  EXPECT_FALSE(HasSignature(document));
}

}  // namespace
}  // namespace norvanta::xades
