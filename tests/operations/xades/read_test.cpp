/*
 * Checks how documents are read from untrusted text and written back. The safety tests feed in
 * entities and external DTDs and expect an error that holds none of the named file's content, and
 * no network connection. The limit tests cross the bounds on depth, size, attributes and namespace
 * work, also for a signature passed to Splice. The remaining tests pin the parse errors, the form
 * of the XML declaration and the round trip of other encodings.
 */
#include "operations/xades/document.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "operations/xades/canonical_form.hpp"
#include "operations/xades/signature.hpp"
#include "support/external_tool.hpp"
#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using testing::MustRead;
using testing::MustWrite;
using testing::ReadText;

// A file whose content must never show up anywhere.
struct SecretFile {
  // The order of the members matters: url is initialised from dir and secret, so both must be
  // declared before it. The scratch directory lives as long as the struct, which keeps the file
  // readable during the test.
  test_support::ScratchDir dir;
  const std::string secret = "secret-2b7e151628aed2a6abf71588";
  const std::string url = "file://" + dir.Put("secret.txt", secret).string();
};

TEST(ReadSafetyTest, ExternalEntitiesAndDtdsFailWithoutBeingRead) {
  SecretFile file;
  const std::string system = "SYSTEM \"" + file.url + "\"";
  const struct {
    const char* name;
    std::string xml;
    std::string error;  // empty: any error
  } cases[] = {
      {"external entity referenced", "<!DOCTYPE r [<!ENTITY x " + system + ">]><r>&x;</r>",
       "xades: the document declares the external entity \"x\"; external entities are never loaded"},
      {"passwd entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
       "xades: the document declares the external entity \"x\"; external entities are never loaded"},
      {"external entity declared only", "<!DOCTYPE r [<!ENTITY x " + system + ">]><r/>",
       "xades: the document declares the external entity \"x\"; external entities are never loaded"},
      {"external entity in an attribute", "<!DOCTYPE r [<!ENTITY x " + system + ">]><r a=\"&x;\"/>", ""},
      {"external parameter entity", "<!DOCTYPE r [<!ENTITY % p " + system + "> %p;]><r/>",
       "xades: the document declares the external entity \"p\"; external entities are never loaded"},
      {"unparsed entity", "<!DOCTYPE r [<!NOTATION n SYSTEM \"n\"><!ENTITY u " + system + " NDATA n>]><r/>",
       "xades: the document declares the external entity \"u\"; external entities are never loaded"},
      {"external DTD", "<!DOCTYPE r " + system + "><r/>",
       "xades: the document type declaration names the external DTD \"" + file.url +
           "\"; external DTDs are never loaded"},
      {"public DTD", "<!DOCTYPE r PUBLIC \"-//X//DTD X//EN\" \"" + file.url + "\"><r/>", ""},
      {"internal entity reference", "<!DOCTYPE r [<!ENTITY i \"inner\">]><r>&i;</r>",
       "xades: the entity reference &i; is not supported; only character references and the predefined "
       "entities are"},
      {"entity expansion in an attribute",
       "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
       "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
       "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]><r a=\"&g;\">&g;</r>",
       ""},
      {"nested internal entities", "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = ReadText(c.xml);
    ASSERT_FALSE(document.has_value());
    const std::string text = document.error().Text();
    // An empty error leaves the wording open, but the document must still be refused and the
    // checks below still apply.
    if (!c.error.empty()) {
      EXPECT_EQ(text, c.error);
    }
    // The file exists and is readable, so a parser that loaded it could quote its content in the
    // error text.
    EXPECT_EQ(text.find(file.secret), std::string::npos) << text;
    // Entries of /etc/passwd usually start with root:, which would betray that the passwd case had
    // read it.
    EXPECT_EQ(text.find("root:"), std::string::npos) << text;
  }
}

TEST(ReadSafetyTest, NothingIsFetchedOverTheNetwork) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at zero, so the system picks a free one and parallel runs don't collide;
  // getsockname below reports which.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The backlog lets the system complete a connection before accept is called. A parser that
  // connected during the loop would therefore still be found in the queue afterwards.
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  for (const std::string& xml :
       {"<!DOCTYPE r SYSTEM \"" + url + "\"><r/>", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><r/>"}) {
    EXPECT_FALSE(ReadText(xml).has_value()) << xml;
  }
  // Without this, accept would block for good in the good case, where nobody has connected; now it
  // returns -1 at once.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  const int connection = accept(listener, nullptr, nullptr);
  EXPECT_LT(connection, 0) << "the parser connected to " << url;
  if (connection >= 0) close(connection);
  close(listener);
}

// Declaring an internal entity is allowed as long as nothing refers to it; the safety cases above
// show that a reference fails. Character references are resolved on reading, so &#65; comes back
// as A, while &lt; and &amp; are escaped again on writing.
TEST(ReadSafetyTest, InternalSubsetWithoutEntitiesIsKept) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ELEMENT r ANY>\n<!ENTITY unused \"u\">\n]>\n<r "
      "a=\"&lt;&#65;\">&amp;</r>";
  Document document = MustRead(xml);
  const std::string written = MustWrite(document);
  EXPECT_NE(written.find("<!DOCTYPE r ["), std::string::npos) << written;
  EXPECT_NE(written.find("<r a=\"&lt;A\">&amp;</r>"), std::string::npos) << written;
}

TEST(ReadLimitsTest, DepthAndSizeAreBounded) {
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<e>";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
  };
  EXPECT_TRUE(ReadText(nested(200)).has_value());
  // The error only has to mention the depth, so the exact limit between 200 and 5000 is not fixed
  // here.
  auto deep = ReadText(nested(5000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().Text().find("depth"), std::string::npos) << deep.error().Text();

  std::string large = "<r>";
  // 64 shifted left by 20 is 67108864, the limit in the message. The text alone is one byte over
  // it, before the tags are counted.
  large.append((std::size_t{64} << 20) + 1, 'x');
  large += "</r>";
  auto too_large = ReadText(large);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().Text(), "xades: the document is larger than the limit of 67108864 bytes");
}

// libxml2 compares an element's attributes pairwise: an element of more than the bound is
// refused before it is parsed, and work that grows faster than the document stops the parse.
// The signature the service returns is read within the same bounds.
TEST(ReadLimitsTest, AttributesAndNamespacesAreBounded) {
  std::string attributes;
  // The loop includes 4096 itself, which gives 4097 attributes, one more than the bound.
  for (int i = 0; i <= 4096; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
  auto wide = ReadText("<r" + attributes + "/>");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().Text(),
            "xades: line 1: the element r has more than 4096 attributes (namespace declarations included), more "
            "than any document this program reads");

  std::string declarations;
  // A thousand declarations stay well under the 4096 allowed for one element, so the first bound
  // doesn't apply. It is the combination with 50000 children, each using a prefix declared on the
  // root, that has to trip the second one.
  for (int i = 0; i < 1000; ++i) declarations += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  std::string children;
  for (int i = 0; i < 50000; ++i) children += "<p0:e/>";
  auto scoped = ReadText("<r" + declarations + ">" + children + "</r>");
  ASSERT_FALSE(scoped.has_value());
  EXPECT_EQ(scoped.error().Text(),
            "xades: line 1: the document's elements carry too many attributes, namespace declarations and "
            "attribute defaults to be read in time proportional to its size");

  Document document = MustRead("<r/>");
  // The signature reuses the 4097 attributes from above, so it breaks the same bound as the
  // document did.
  auto spliced = Splice(document, "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"" + attributes + "/>");
  ASSERT_FALSE(spliced.has_value());
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the message and leaves the rest open.
  EXPECT_EQ(spliced.error().Text().rfind("xades: parse signature: xades: line 1: the element ds:Signature has more", 0),
            0u)
      << spliced.error().Text();
}

TEST(ReadTest, MalformedInputGivesTheParseFailure) {
  const struct {
    const char* xml;
    const char* error;
  } cases[] = {
      {"<a>\n<b></a>", "xades: line 2: Opening and ending tag mismatch: b line 2 and a"},
      {"", "xades: line 1: Document is empty"},
      {"not xml", "xades: line 1: Start tag expected, '<' not found"},
      {"<a/><b/>", "xades: line 1: Extra content at the end of the document"},
  };
  for (const auto& c : cases) {
    auto document = ReadText(c.xml);
    ASSERT_FALSE(document.has_value()) << c.xml;
    EXPECT_EQ(document.error().Text(), c.error);
  }
}

// A document without a declaration gets none, and a leading UTF-8 mark is dropped. Quotes become
// double quotes. The declared encoding decides the bytes: &#xE9; is written as C3 A9 in UTF-8,
// while E9 stays a single byte in ISO-8859-1.
TEST(WriteTest, KeepsTheDeclarationAsRead) {
  const struct {
    const char* input;
    const char* written;
  } cases[] = {
      {"<r>\xC3\xA9</r>", "<r>\xC3\xA9</r>\n"},
      {"<?xml version=\"1.0\"?><r>\xC3\xA9</r>", "<?xml version=\"1.0\"?>\n<r>\xC3\xA9</r>\n"},
      {"<?xml version='1.0' standalone='yes'?><r/>", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<r/>\n"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a='1'>&#xE9;</r>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"1\">\xC3\xA9</r>\n"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\xE9</r>\n"},
      {"\xEF\xBB\xBF<r>x</r>", "<r>x</r>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustWrite(MustRead(c.input)), c.written) << c.input;
  }
}

// Documents in other encodings canonicalise as xmllint reads them, and what Write makes of
// them reads back to the same canonical form.
TEST(WriteTest, OtherEncodingsSurviveTheRoundTrip) {
  // Builds the byte order mark and then two bytes for each unit: U+6771 becomes 67 71 in
  // big-endian order and 71 67 in little-endian. A character beyond U+FFFF is already two units in
  // the view, so it needs no special case.
  auto utf16 = [](std::u16string_view text, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      out += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return out;
  };
  const std::string inputs[] = {
      utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r a=\"\u00e9\">\u6771<c/></r>\n", false),
      utf16(u"<r>\u6771 \U0001F600</r>", true),
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\">\xFC</r>",
  };
  for (const std::string& input : inputs) {
    auto canonical = CanonicalizeRoot(MustRead(input));
    ASSERT_TRUE(canonical.has_value()) << canonical.error().Text();
    EXPECT_EQ(*canonical, testing::XmllintExclusiveC14n(input));
    // Reads, writes and reads again. The written bytes may differ from the input, so the canonical
    // forms are compared instead.
    auto reread = CanonicalizeRoot(MustRead(MustWrite(MustRead(input))));
    ASSERT_TRUE(reread.has_value()) << reread.error().Text();
    EXPECT_EQ(*reread, *canonical);
  }
}

}  // namespace
}  // namespace norvanta::xades
