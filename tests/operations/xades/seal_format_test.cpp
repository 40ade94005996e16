#include "operations/xades/seal_format.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace norvanta::xades {
namespace {

std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char c : ascii) {
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(DetectSealFormatTest, TellsXmlFromEverythingElse) {
  const struct {
    const char* name;
    std::string input;
    std::string_view format;
  } cases[] = {
      {"empty", "", SealFormatPAdES},
      {"blanks only", " \t\r\n  ", SealFormatPAdES},
      {"PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", SealFormatPAdES},
      {"PDF after a UTF-8 mark", "\xEF\xBB\xBF%PDF-1.4", SealFormatPAdES},
      {"XML declaration", "<?xml version=\"1.0\"?><r/>", SealFormatXAdES},
      {"element first", "<r/>", SealFormatXAdES},
      {"blanks then element", "\r\n\t <r/>", SealFormatXAdES},
      {"UTF-8 mark and blanks", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>", SealFormatXAdES},
      {"JSON", "{\"a\": \"<b>\"}", SealFormatPAdES},
      {"text", "hello <world>", SealFormatPAdES},
      {"other white space is not blank", "\f<r/>", SealFormatPAdES},
      {"less-than after 128 blanks", std::string(128, ' ') + "<r/>", SealFormatPAdES},
      {"less-than at byte 128", std::string(127, ' ') + "<r/>", SealFormatXAdES},
      {"UTF-16 big-endian", Utf16(" \n<?xml version=\"1.0\"?>", true), SealFormatXAdES},
      {"UTF-16 little-endian", Utf16("\t<r/>", false), SealFormatXAdES},
      {"UTF-16 text", Utf16("text", false), SealFormatPAdES},
      {"UTF-16 marks only", "\xFE\xFF", SealFormatPAdES},
      {"UTF-16 blanks then odd byte", Utf16("  ", true) + "<", SealFormatPAdES},
      {"UTF-16 non-ASCII unit first", std::string("\xFF\xFE\x20\x20<\0", 6), SealFormatPAdES},
      {"UTF-16 big-endian high byte first", std::string("\xFE\xFF\x01<", 4), SealFormatPAdES},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto format = DetectSealFormat(in);
    ASSERT_TRUE(format.has_value()) << c.name << ": " << format.error().Text();
    EXPECT_EQ(*format, c.format) << c.name;
    EXPECT_EQ(in.tellg(), 0) << c.name;
  }
}

TEST(DetectSealFormatTest, ReadsFromAndReturnsToTheCurrentPosition) {
  std::istringstream in("%PDF-1.7  <r/>   and more bytes after it");
  in.seekg(10);
  auto format = DetectSealFormat(in);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, SealFormatXAdES);
  EXPECT_EQ(in.tellg(), 10);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "<r/>   and more bytes after it");
}

// A stream buffer that reads but has no position.
class UnseekableBuffer : public std::stringbuf {
 public:
  using std::stringbuf::stringbuf;

 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

TEST(DetectSealFormatTest, StreamWithoutPositionFails) {
  UnseekableBuffer buffer("<r/>");
  std::istream in(&buffer);
  auto format = DetectSealFormat(in);
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(format.error().Text(), "DetectSealFormat: stash position: the stream has no position");
}

}  // namespace
}  // namespace norvanta::xades
