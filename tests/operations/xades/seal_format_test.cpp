/*
 * Checks that DetectSealFormat picks XAdES when the first character after an optional byte order
 * mark and blanks is a less-than sign, and PAdES otherwise. It must also leave the stream where it
 * found it, and fail on a stream that can't report a position.
 */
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
    // The braces build a string of two characters, so the zero byte is kept instead of ending the
    // text. The zero high byte limits this helper to ASCII.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST(DetectSealFormatTest, TellsXmlFromEverythingElse) {
  // The search covers 128 bytes: after 127 blanks the less-than sign is the last byte seen, after
  // 128 it is missed. UTF-16 is judged by whole units, so 20 20 is the character U+2020 and not
  // two blanks.
  const struct {
    const char* name;
    std::string input;
    std::string_view format;
  } cases[] = {
      {"empty", "", kSealFormatPAdES},
      {"blanks only", " \t\r\n  ", kSealFormatPAdES},
      {"PDF", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", kSealFormatPAdES},
      {"PDF after a UTF-8 mark", "\xEF\xBB\xBF%PDF-1.4", kSealFormatPAdES},
      {"XML declaration", "<?xml version=\"1.0\"?><r/>", kSealFormatXAdES},
      {"element first", "<r/>", kSealFormatXAdES},
      {"blanks then element", "\r\n\t <r/>", kSealFormatXAdES},
      {"UTF-8 mark and blanks", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>", kSealFormatXAdES},
      {"JSON", "{\"a\": \"<b>\"}", kSealFormatPAdES},
      {"text", "hello <world>", kSealFormatPAdES},
      {"other white space is not blank", "\f<r/>", kSealFormatPAdES},
      {"less-than after 128 blanks", std::string(128, ' ') + "<r/>", kSealFormatPAdES},
      {"less-than at byte 128", std::string(127, ' ') + "<r/>", kSealFormatXAdES},
      {"UTF-16 big-endian", Utf16(" \n<?xml version=\"1.0\"?>", true), kSealFormatXAdES},
      {"UTF-16 little-endian", Utf16("\t<r/>", false), kSealFormatXAdES},
      {"UTF-16 text", Utf16("text", false), kSealFormatPAdES},
      {"UTF-16 marks only", "\xFE\xFF", kSealFormatPAdES},
      {"UTF-16 blanks then odd byte", Utf16("  ", true) + "<", kSealFormatPAdES},
      {"UTF-16 non-ASCII unit first", std::string("\xFF\xFE\x20\x20<\0", 6), kSealFormatPAdES},
      {"UTF-16 big-endian high byte first", std::string("\xFE\xFF\x01<", 4), kSealFormatPAdES},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto format = DetectSealFormat(in);
    ASSERT_TRUE(format.has_value()) << c.name << ": " << format.error().Text();
    EXPECT_EQ(*format, c.format) << c.name;
    // tellg gives -1 on a failed stream, so this also shows that reaching the end of a short input
    // left no error behind.
    EXPECT_EQ(in.tellg(), 0) << c.name;
  }
}

TEST(DetectSealFormatTest, ReadsFromAndReturnsToTheCurrentPosition) {
  std::istringstream in("%PDF-1.7  <r/>   and more bytes after it");
  // Skips the eight characters of %PDF-1.7 and two blanks; judged from the start, the same text
  // would be PAdES.
  in.seekg(10);
  auto format = DetectSealFormat(in);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(*format, kSealFormatXAdES);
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
  // A position of -1 is how a stream buffer reports that seeking failed, and tellg passes it on.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

TEST(DetectSealFormatTest, StreamWithoutPositionFails) {
  // The content alone would be detected as XAdES, so the failure can only come from the missing
  // position.
  UnseekableBuffer buffer("<r/>");
  std::istream in(&buffer);
  auto format = DetectSealFormat(in);
  ASSERT_FALSE(format.has_value());
  EXPECT_EQ(format.error().Text(), "DetectSealFormat: stash position: the stream has no position");
}

}  // namespace
}  // namespace norvanta::xades
