/*
 * Checks the canonical bytes that CanonicalizeRoot makes of a document, and the digest HashHex
 * makes of bytes, against xmllint and openssl as independent judges. A table of documents runs
 * through two parameterised tests: one canonicalises each document as read, the other after
 * Normalize, and compares that with xmllint's reading of the written bytes. Single tests add nodes
 * outside the root, a tree without a root and concurrent use.
 */
#include "operations/xades/canonical_form.hpp"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>
#include <thread>
#include <vector>

#include "operations/xades/normalize.hpp"
#include "support/external_tool.hpp"
#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using testing::MustRead;
using testing::MustWrite;
using testing::XmllintExclusiveC14n;

// A null xml_without_comments means that the document holds no comments, so xml itself can go to
// xmllint.
struct CanonicalCase {
  const char* name;
  const char* xml;
  // The same document written without its comments: xmllint's exclusive form keeps comments,
  // the form under test leaves them out.
  const char* xml_without_comments = nullptr;
};

// Inputs without top-level processing instructions, so that xmllint's canonical form of the
// whole document is the canonical form of its root element.
const CanonicalCase kCanonicalCases[] = {
    {"namespaces on root and inner elements",
     R"(<?xml version="1.0" encoding="UTF-8"?>
<r:root xmlns:r="urn:root" xmlns:unused="urn:unused" xmlns:a="urn:a">
  <a:item xmlns:b="urn:b" b:flag="1"><b:leaf xmlns:c="urn:c">x</b:leaf></a:item>
  <inner xmlns:d="urn:d"><d:deep/></inner>
</r:root>
)"},
    {"attributes in mixed order",
     R"(<root z="3" xmlns:p="urn:p" a="1" p:m="2" xmlns:o="urn:o" o:b="4" b='single "quoted"'><e y="2" x="1"/></root>)"},
    {"comments inside and outside the root",
     "<!-- before -->\n<root><!-- inside --><a>1<!-- in text -->2</a></root>\n<!-- after -->\n",
     "<root><a>12</a></root>\n"},
    {"CDATA sections",
     "<root><a><![CDATA[<markup> & \"quotes\" ]]></a><b>x<![CDATA[ y ]]>z</b><c><![CDATA[]]></c></root>"},
    {"character and predefined references",
     "<root a=\"&#x9;tab&#10;line&#13;cr &lt;&amp;&quot;\">&#65;&#x42;&#xE9;&#x1F600; &gt; &lt; &amp; &apos;"
     "&#13;\r\nend</root>"},
    {"existing default namespace",
     R"(<root xmlns="urn:default" xmlns:x="urn:x"><child attr="v"><x:c/></child><plain xmlns=""><n/></plain></root>)"},
    {"default namespace declared inside",
     R"(<root><inner xmlns="urn:inner"><leaf/></inner><other xmlns="urn:inner"/></root>)"},
    {"redeclared prefix and xml attributes",
     R"(<p:root xmlns:p="urn:one" xml:lang="de"><p:a xmlns:p="urn:two" xml:space="preserve"> t </p:a><p:b/></p:root>)"},
    {"empty elements and white space in tags",
     "<root   a = \"1\"  ><empty/><also></also><sp a=\"  spaced  value \"  /></root   >"},
    {"non-ASCII text and names",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Wurzel Straße=\"Zürich\">Grüße \xC2\xA0 – 東京</Wurzel>"},
    {"declaration with another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root>Z\xFCrich</root>"},
};

class CanonicalFormTest : public ::testing::TestWithParam<CanonicalCase> {};

// xmllint's exclusive canonical form of the case's document without comments.
std::string ExpectedCanonicalForm(const CanonicalCase& c) {
  // In the comments case the twin reads <root><a>12</a></root>: with the comment between them
  // gone, the texts 1 and 2 run together.
  return XmllintExclusiveC14n(c.xml_without_comments != nullptr ? c.xml_without_comments : c.xml);
}

TEST_P(CanonicalFormTest, EqualsXmllintExclusiveCanonicalForm) {
  const CanonicalCase& c = GetParam();
  Document document = MustRead(c.xml);
  // Written out before the call, so that the last comparison shows a change that canonicalising
  // made to the tree it was given.
  const std::string written_before = MustWrite(document);
  auto canonical = CanonicalizeRoot(document);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().Text();
  EXPECT_EQ(*canonical, ExpectedCanonicalForm(c));
  EXPECT_EQ(MustWrite(document), written_before) << "canonicalisation changed the document";
}

// What is hashed after normalisation is what a reader of the written document canonicalises.
TEST_P(CanonicalFormTest, NormalisedFormMatchesItsWrittenBytes) {
  const CanonicalCase& c = GetParam();
  // Normalize keeps comments, and xmllint would print them where CanonicalizeRoot leaves them out,
  // so the comment-free text is used here.
  Document document = MustRead(c.xml_without_comments != nullptr ? c.xml_without_comments : c.xml);
  Normalize(document);
  auto canonical = CanonicalizeRoot(document);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().Text();
  // xmllint gets the bytes written after Normalize, not the input: blank text dropped from the
  // tree must be missing from the output too.
  EXPECT_EQ(*canonical, XmllintExclusiveC14n(MustWrite(document)));
}

INSTANTIATE_TEST_SUITE_P(Inputs, CanonicalFormTest, ::testing::ValuesIn(kCanonicalCases),
                         [](const ::testing::TestParamInfo<CanonicalCase>& info) {
                           // gtest takes only letters, digits and underscores in these names,
                           // while the case names hold spaces and hyphens.
                           return testing::CaseName(info.param.name);
                         });

TEST(CanonicalizeRootTest, LeavesOutUnusedDeclarationsAndTopLevelNodes) {
  // The two processing instructions and the document type stand outside the root and vanish. No
  // name uses the prefix unused, so its declaration goes, while xmlns:u moves from root to u:a,
  // the first element that needs it. The empty element gets an end tag.
  Document document = MustRead(
      "<?xml version=\"1.0\"?>\n<?style sheet?>\n<!DOCTYPE root>\n"
      "<root xmlns:unused=\"urn:unused\" xmlns:u=\"urn:u\"><u:a/></root>\n<?after?>");
  auto canonical = CanonicalizeRoot(document);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().Text();
  EXPECT_EQ(*canonical, "<root><u:a xmlns:u=\"urn:u\"></u:a></root>");
}

TEST(CanonicalizeRootTest, NoRootElementFails) {
  // libxml2 never parses a document without an element; an emptied tree stands for one.
  Document document = MustRead("<root/>");
  xmlNode* root = xmlDocGetRootElement(document.Tree());
  // Unlinking comes first so that the tree no longer points to the node once it is freed; after
  // that the document won't free it either.
  xmlUnlinkNode(root);
  xmlFreeNode(root);
  auto canonical = CanonicalizeRoot(document);
  ASSERT_FALSE(canonical.has_value());
  EXPECT_EQ(canonical.error().Text(), "xades: document has no root element");
}

// Local API requests read and canonicalise documents on threads of their own; each keeps its
// own result and its own parse errors.
TEST(CanonicalizeRootTest, ConcurrentCallsKeepTheirOwnResults) {
  const std::string xml = "<root xmlns:a=\"urn:a\" b=\"2\" a=\"1\"><a:x>text</a:x></root>";
  const std::string expected = "<root a=\"1\" b=\"2\"><a:x xmlns:a=\"urn:a\">text</a:x></root>";
  // One slot for each of the eight workers. A thread writes to its own slot alone, so no lock is
  // needed; empty means no failure.
  std::vector<std::string> failures(8);
  {
    // The jthreads join when this block ends, so the slots are read only after the last write.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < failures.size(); ++w) {
      workers.emplace_back([&, w] {
        for (int i = 0; i < 50; ++i) {
          auto document = testing::ReadText(xml);
          auto canonical = document ? CanonicalizeRoot(*document) : Result<std::string>(Fail(document.error()));
          if (!canonical || *canonical != expected) failures[w] = "wrong canonical form";
          // The tag carries the worker's number, such as b3, so an error text that leaked in from
          // another thread would not match.
          auto broken = testing::ReadText("<a>\n<b" + std::to_string(w) + "></a>");
          const std::string want =
              "xades: line 2: Opening and ending tag mismatch: b" + std::to_string(w) + " line 2 and a";
          if (broken || broken.error().Text() != want) failures[w] = broken ? "parsed" : broken.error().Text();
        }
      });
    }
  }
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

TEST(HashHexTest, IsPrefixedLowerCaseSha256) {
  EXPECT_EQ(HashHex(""), "0xe3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashHex("abc"), "0xba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Over the canonical bytes, the digest openssl computes of xmllint's form.
  const std::string xml = "<root xmlns:a=\"urn:a\" b=\"2\" a=\"1\"><a:x>\xC3\xA9</a:x></root>";
  auto canonical = CanonicalizeRoot(MustRead(xml));
  ASSERT_TRUE(canonical.has_value());
  const auto digest = test_support::RunTool({"openssl", "dgst", "-sha256", "-r"}, XmllintExclusiveC14n(xml));
  ASSERT_EQ(digest.status, 0) << digest.errors;
  const std::string hash = HashHex(*canonical);
  EXPECT_EQ(hash.size(), 66u);
  // With -r openssl prints the digest first and the input's name after it, so the first 64
  // characters are the hex digits.
  EXPECT_EQ(hash, "0x" + digest.output.substr(0, 64));
}

}  // namespace
}  // namespace norvanta::xades
