/*
 * Runs each input through reading, Normalize and writing, and compares the bytes with the expected
 * text. The cases mark the line between layout, which goes, and content, which stays.
 */
#include "operations/xades/normalize.hpp"

#include <gtest/gtest.h>

#include "xades_test_support.hpp"

namespace norvanta::xades {
namespace {

using testing::MustRead;
using testing::MustWrite;

struct NormalizeCase {
  const char* name;
  const char* input;
  const char* written;
};

// Blank text goes where it has element siblings, even beside real text, as in a<child/> followed
// by blanks; in a leaf it stays. Blank includes Unicode spaces such as U+00A0 and U+3000, but not
// the zero-width U+200B. The written form ends in a newline even where the input has none.
const NormalizeCase kNormalizeCases[] = {
    {"pretty-printed document",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <a>\n    <b>text</b>\n  </a>\n  <c/>\n</root>\n",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><a><b>text</b></a><c/></root>\n"},
    {"leaf keeps white space only text", "<root>\n  <leaf>   </leaf>\n</root>", "<root><leaf>   </leaf></root>\n"},
    {"comment between elements stays", "<root>\n  <a/>\n  <!-- note -->\n  <b/>\n</root>",
     "<root><a/><!-- note --><b/></root>\n"},
    {"mixed content keeps its text", "<root>a<child/>  \n\t</root>", "<root>a<child/></root>\n"},
    {"text around elements stays untrimmed", "<root> a <child/> b </root>", "<root> a <child/> b </root>\n"},
    {"blank CDATA between elements goes", "<root><![CDATA[  ]]><a/><![CDATA[x]]></root>",
     "<root><a/><![CDATA[x]]></root>\n"},
    {"Unicode white space between elements goes",
     "<root>\xC2\xA0<a/>\xE2\x80\x83\xE3\x80\x80<b/>\xC2\x85\xE2\x80\xA8</root>", "<root><a/><b/></root>\n"},
    {"other characters are content", "<root>\xE2\x80\x8B<a/></root>", "<root>\xE2\x80\x8B<a/></root>\n"},
    {"processing instruction stays", "<root>\n <?pi data?>\n <a/>\n</root>", "<root><?pi data?><a/></root>\n"},
    {"deep elements are normalised", "<root><a>\n<b>\n<c> </c>\n</b>\n</a></root>",
     "<root><a><b><c> </c></b></a></root>\n"},
    {"top level outside the root is not touched", "<?xml version=\"1.0\"?>\n<!-- top -->\n<root/>\n<?tail?>",
     "<?xml version=\"1.0\"?>\n<!-- top -->\n<root/>\n<?tail?>\n"},
};

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, RemovesOnlyBlankTextBetweenElements) {
  Document document = MustRead(GetParam().input);
  Normalize(document);
  // Comparing the whole output also catches a change outside the root, such as a lost declaration
  // or top-level comment.
  EXPECT_EQ(MustWrite(document), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NormalizeTest, ::testing::ValuesIn(kNormalizeCases),
                         [](const ::testing::TestParamInfo<NormalizeCase>& info) {
                           // The case names hold spaces, which gtest does not accept in a test
                           // name.
                           return testing::CaseName(info.param.name);
                         });

}  // namespace
}  // namespace norvanta::xades
