/*
 * Gives fonts that a document only names a real font program, by rewriting their dictionaries in
 * place. Embed leaves embedded fonts alone, matches the rest to a standard font and takes the
 * corresponding URW face from FontFile, which keeps one stream per face so that fonts sharing a
 * face share the data. Widths come from the standard font's metrics, looked up by the glyph names
 * that the font's own encoding gives to its codes. The steps that can return a failure come before
 * the first change to the dictionary, so a refused font stays as it was.
 */
#include "pdf/pdfa/font_substitutes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "pdf/text/encoding.hpp"
#include "pdf/text/standard_fonts.hpp"
#include "platform/files/unique_fd.hpp"

namespace norvanta::pdf::pdfa {

namespace {

using text::StandardFont;

struct Face {
  const char* file;  // URW face, without ".otf"
  int flags;         // font descriptor flags
  double italic_angle;
};

// Bits of the descriptor's /Flags entry, combined with OR: an oblique Courier gets 1 + 32 + 64 =
// 97. Symbolic and nonsymbolic exclude each other, so a face carries exactly one of them.
constexpr int kFixedPitch = 1, kSerif = 2, kSymbolic = 4, kNonsymbolic = 32, kItalic = 64;

Face FaceOf(StandardFont font) {
  switch (font) {
    case StandardFont::Courier:
      return {"NimbusMonoPS-Regular", kFixedPitch | kNonsymbolic, 0};
    case StandardFont::CourierBold:
      return {"NimbusMonoPS-Bold", kFixedPitch | kNonsymbolic, 0};
    case StandardFont::CourierOblique:
      return {"NimbusMonoPS-Italic", kFixedPitch | kNonsymbolic | kItalic, -12};
    case StandardFont::CourierBoldOblique:
      return {"NimbusMonoPS-BoldItalic", kFixedPitch | kNonsymbolic | kItalic, -12};
    case StandardFont::Helvetica:
      return {"NimbusSans-Regular", kNonsymbolic, 0};
    case StandardFont::HelveticaBold:
      return {"NimbusSans-Bold", kNonsymbolic, 0};
    case StandardFont::HelveticaOblique:
      return {"NimbusSans-Italic", kNonsymbolic | kItalic, -12};
    case StandardFont::HelveticaBoldOblique:
      return {"NimbusSans-BoldItalic", kNonsymbolic | kItalic, -12};
    case StandardFont::TimesRoman:
      return {"NimbusRoman-Regular", kSerif | kNonsymbolic, 0};
    case StandardFont::TimesBold:
      return {"NimbusRoman-Bold", kSerif | kNonsymbolic, 0};
    case StandardFont::TimesItalic:
      return {"NimbusRoman-Italic", kSerif | kNonsymbolic | kItalic, -15.5};
    case StandardFont::TimesBoldItalic:
      return {"NimbusRoman-BoldItalic", kSerif | kNonsymbolic | kItalic, -15};
    case StandardFont::Symbol:
      return {"StandardSymbolsPS", kSymbolic, 0};
    case StandardFont::ZapfDingbats:
      return {"D050000L", kSymbolic, 0};
  }
  // Reached only by a value that matches none of the cases.
  return {"NimbusSans-Regular", kNonsymbolic, 0};
}

// A key counts only when it leads to a stream; a null or otherwise malformed entry is treated as
// no program.
bool HasProgram(QPDFObjectHandle descriptor) {
  if (!descriptor.isDictionary()) return false;
  for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
    if (descriptor.getKey(key).isStream()) return true;
  }
  return false;
}

// The glyph names of codes 0 to 255: the font's base encoding (its own built-in one for the
// symbol fonts, else the named one or StandardEncoding) with the /Differences applied.
std::array<std::string, 256> GlyphNames(QPDFObjectHandle font, StandardFont standard) {
  text::BaseEncoding base = standard == StandardFont::Symbol         ? text::BaseEncoding::Symbol
                            : standard == StandardFont::ZapfDingbats ? text::BaseEncoding::ZapfDingbats
                                                                     : text::BaseEncoding::Standard;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  QPDFObjectHandle differences;
  bool symbolic = base != text::BaseEncoding::Standard;
  // The symbol fonts keep their built-in encoding whatever name is given here, though /Differences
  // still apply to them. An unrecognised name leaves the base as it was.
  if (encoding.isName() && !symbolic) {
    base = text::BaseEncodingNamed(encoding.getName()).value_or(base);
  } else if (encoding.isDictionary()) {
    QPDFObjectHandle base_name = encoding.getKey("/BaseEncoding");
    if (base_name.isName() && !symbolic) base = text::BaseEncodingNamed(base_name.getName()).value_or(base);
    differences = encoding.getKey("/Differences");
  }
  std::array<std::string, 256> names;
  for (int code = 0; code < 256; ++code) names[code] = text::EncodingGlyphName(base, static_cast<unsigned char>(code));
  if (differences.isArray()) {
    // A number sets the current code and each name takes it and moves on by one: [39 /quotesingle
    // 96 /grave /a] names codes 39, 96 and 97.
    int code = 0;
    for (QPDFObjectHandle item : differences.getArrayAsVector()) {
      if (item.isInteger()) {
        code = item.getIntValueAsInt();
      } else if (item.isName()) {
        // Codes outside the table are passed over but still counted, so after 255 a second name
        // falls on 256 and is dropped. The leading slash is cut off because glyph names are looked
        // up without it.
        if (code >= 0 && code < 256) names[code] = item.getName().substr(1);
        ++code;
      }
    }
  }
  return names;
}

// The whole font file, read through a descriptor that is closed on exec; empty when it cannot be
// read.
std::string ReadFontProgram(const std::filesystem::path& path) {
  std::string program;
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return program;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A partly read file is discarded, so a truncated font cannot end up in the document.
    if (got < 0) return {};
    if (got == 0) return program;
    program.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

// Type 3 glyphs are drawn by content streams inside the font itself, so there is no program to
// look for. A composite font counts as embedded only when every descendant has a program, and one
// without descendants does not.
bool FontIsEmbedded(QPDFObjectHandle font) {
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  if (subtype.isNameAndEquals("/Type3")) return true;
  if (subtype.isNameAndEquals("/Type0")) {
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() == 0) return false;
    for (QPDFObjectHandle child : descendants.getArrayAsVector()) {
      if (!HasProgram(child.getKey("/FontDescriptor"))) return false;
    }
    return true;
  }
  return HasProgram(font.getKey("/FontDescriptor"));
}

// The first request for a face reads the file and creates a stream in the document; later ones get
// the same handle. Failures are not cached, so a later call tries the file again.
Result<QPDFObjectHandle> FontSubstitutes::FontFile(const std::string& file_name) {
  if (auto found = files_.find(file_name); found != files_.end()) return found->second;
  std::filesystem::path path = UrwFontFolder / (file_name + ".otf");
  std::string program = ReadFontProgram(path);
  // An empty file gives the same result as an unreadable one and is refused here as well.
  if (program.empty()) return Fail(fmt::format("cannot read the font {} (install fonts-urw-base35)", path.string()));
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&qpdf_, program);
  // /FontFile3 can hold several formats, and this entry tells readers that the stream is a
  // complete OpenType file, not bare CFF data.
  stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/OpenType"));
  files_.emplace(file_name, stream);
  return stream;
}

// Calling this again on the same font does nothing, because the descriptor written below already
// has its /FontFile3.
Status FontSubstitutes::Embed(QPDFObjectHandle font) {
  if (FontIsEmbedded(font)) return {};
  QPDFObjectHandle subtype = font.getKey("/Subtype");
  QPDFObjectHandle base_font = font.getKey("/BaseFont");
  std::string name = base_font.isName() ? base_font.getName().substr(1) : std::string("(unnamed)");
  bool simple =
      subtype.isNameAndEquals("/Type1") || subtype.isNameAndEquals("/MMType1") || subtype.isNameAndEquals("/TrueType");
  std::optional<StandardFont> standard = text::StandardFontNamed(name);
  // Composite fonts stop here even under a standard name, since the table built below covers
  // single-byte codes only.
  if (!simple || !standard) {
    return Fail(fmt::format("font {} is not embedded and has no substitute", name));
  }
  Face face = FaceOf(*standard);
  auto file = NV_TRY(FontFile(face.file));

  std::array<std::string, 256> glyphs = GlyphNames(font, *standard);
  QPDFObjectHandle widths = QPDFObjectHandle::newArray();
  // One width for each code from 0 to 255, in order, to agree with the /FirstChar and /LastChar
  // set below. A code without a glyph name, or with one the standard font has no width for, gets
  // 0.
  for (const std::string& glyph : glyphs) {
    double width = glyph.empty() ? 0 : text::StandardGlyphWidth(*standard, glyph).value_or(0);
    widths.appendItem(QPDFObjectHandle::newReal(width, 3, true));
  }
  text::VerticalMetrics metrics = text::StandardFontMetrics(*standard);
  // The box is derived from the metrics with some margin: an ascent of 718 and a descent of -207
  // would give a vertical range from -307 to 918. The ascent also serves as the cap height.
  QPDFObjectHandle descriptor = QPDFObjectHandle::parse(fmt::format(
      "<< /Type /FontDescriptor /Flags {} /FontBBox [ -250 {} 1250 {} ] /ItalicAngle {} /Ascent {} /Descent {} "
      "/CapHeight {} /StemV 80 >>",
      face.flags, metrics.descent - 100, metrics.ascent + 200, face.italic_angle, metrics.ascent, metrics.descent,
      metrics.ascent));
  descriptor.replaceKey("/FontName", QPDFObjectHandle::newName("/" + std::string(text::StandardFontName(*standard))));
  descriptor.replaceKey("/FontFile3", file);

  // The substitute is a CFF program, which a Type 1 font dictionary takes; the name it is known
  // by stays the standard one, which every reader maps to the same metrics.
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  // Has to be the same name as the descriptor's /FontName. The font's /Encoding is left in place,
  // and the widths were worked out from it.
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + std::string(text::StandardFontName(*standard))));
  font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(0));
  font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
  font.replaceKey("/Widths", qpdf_.makeIndirectObject(widths));
  font.replaceKey("/FontDescriptor", qpdf_.makeIndirectObject(descriptor));
  return {};
}

}  // namespace norvanta::pdf::pdfa
