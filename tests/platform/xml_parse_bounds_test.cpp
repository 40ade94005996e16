// The bounds that keep libxml2's work in proportion to a document: the check of the start tags'
// bytes and the work budget of a parse.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <string>

#include "platform/xml/parse_bounds.hpp"

namespace norvanta::xml {
namespace {

std::string Attributes(std::size_t count, std::string_view prefix = "a") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += " " + std::string(prefix) + std::to_string(i) + "=\"v\"";
  return out;
}

std::string Declarations(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
  return out;
}

std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(XmlStartTagsTest, AnElementOfMoreAttributesThanTheBoundIsRefused) {
  const std::size_t bound = kMaxAttributesPerElement;
  const struct {
    const char* name;
    std::string xml;
    std::string error;  // empty: accepted
  } cases[] = {
      {"at the bound", "<r" + Attributes(bound) + "/>", ""},
      {"at the bound on every element", "<r><e" + Attributes(bound) + "/><e" + Attributes(bound) + "/></r>", ""},
      {"one past the bound", "<?xml version=\"1.0\"?>\n<!-- a note -->\n<r" + Attributes(bound + 1) + "/>",
       "line 3: the element r has more than 4096 attributes (namespace declarations included), more than any "
       "document this program reads"},
      {"declarations count as attributes", "<x:r" + Declarations(bound / 2 + 1) + Attributes(bound / 2) + "/>",
       "line 1: the element x:r has more than 4096 attributes (namespace declarations included), more than any "
       "document this program reads"},
      // The parser ends a value at a control character and reads on from there: a scan that
      // paired the quotes would see one attribute.
      {"attributes after a value the parser cuts short", "<r x=\"\x01" + Attributes(bound) + "/>", "line 1"},
      // The parser reads a tag that a comment holds once the comment breaks off.
      {"a tag inside a comment", "<r><!-- \x01 <e" + Attributes(bound + 1) + "/> --></r>", "line 1"},
      {"UTF-16", Utf16Le("<r" + Attributes(bound + 1) + "/>"), "line 1: the element r has more than"},
      {"UTF-16 at the bound", Utf16Le("<r" + Attributes(bound) + "/>"), ""},
      // In UTF-7, "+AD0-" is '='.
      {"an encoding that hides the markup",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r" +
           [&] {
             std::string out;
             for (std::size_t i = 0; i <= bound; ++i) out += " a" + std::to_string(i) + "+AD0-\"v\"";
             return out;
           }() +
           "/>",
       "line 1: the element r has more than"},
      {"many small elements",
       "<r>" +
           [] {
             std::string out;
             for (int i = 0; i < 5000; ++i) out += "<e a=\"1\" b=\"2\"/>";
             return out;
           }() +
           "</r>",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status checked = CheckStartTags(c.xml);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().Text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Text().rfind(c.error, 0), 0u) << checked.error().Text();
    }
  }
}

struct FreeCtxt {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct FreeDoc {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Parses with a budget; the budget's verdict, empty when it held.
std::string ParsedWithBudget(const std::string& xml) {
  std::unique_ptr<xmlParserCtxt, FreeCtxt> ctxt(xmlNewParserCtxt());
  ParseBudget budget(ctxt.get(), xml.size());
  std::unique_ptr<xmlDoc, FreeDoc> doc(xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr,
                                                         nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR));
  if (budget.Exceeded().empty()) EXPECT_TRUE(doc != nullptr && ctxt->wellFormed != 0) << xml.substr(0, 200);
  return budget.Exceeded();
}

std::string Repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Each case grows one count until the work would pass the budget of the document's size; the
// same markup with fewer repetitions stays within it.
TEST(XmlParseBudgetTest, WorkThatGrowsFasterThanTheDocumentStopsTheParse) {
  const std::string in_scope = "<r" + Declarations(1000) + ">";
  const std::string defaults = "<!DOCTYPE r [<!ATTLIST e" + [] {
    std::string out;
    for (int i = 0; i < 200; ++i) out += " d" + std::to_string(i) + " CDATA \"v\"";
    return out;
  }() + ">]>";
  const std::string big = "<e" + Attributes(4000) + "/>";
  const struct {
    const char* name;
    std::string within;
    std::string beyond;
  } cases[] = {
      {"namespace declarations in scope, looked up by every element", in_scope + Repeated("<e/>", 100) + "</r>",
       in_scope + Repeated("<e/>", 50000) + "</r>"},
      {"attribute defaults, compared on every element", defaults + "<r>" + Repeated("<e/>", 100) + "</r>",
       defaults + "<r>" + Repeated("<e/>", 5000) + "</r>"},
      {"elements at the bound of attributes", "<r>" + big + "</r>", "<r>" + Repeated(big, 12) + "</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsedWithBudget(c.within), "");
    EXPECT_EQ(ParsedWithBudget(c.beyond).rfind("line 1: the document's elements carry too many attributes", 0), 0u);
  }
}

TEST(XmlParseBudgetTest, BudgetsOfNestedParsesAreTheirOwn) {
  const std::string heavy = "<r" + Declarations(1000) + ">" + Repeated("<e/>", 50000) + "</r>";
  std::unique_ptr<xmlParserCtxt, FreeCtxt> outer_ctxt(xmlNewParserCtxt());
  ParseBudget outer(outer_ctxt.get(), 1);
  EXPECT_NE(ParsedWithBudget(heavy), "");
  // The inner parse restored the outer parse's handlers and charged nothing to it.
  EXPECT_EQ(outer.Exceeded(), "");
  EXPECT_EQ(ParsedWithBudget("<r/>"), "");
}

}  // namespace
}  // namespace norvanta::xml
