#pragma once
// Embedded substitutes for the 14 standard fonts. Archival PDF needs every font program in the
// file; documents name the standard fonts without one. The URW base 35 fonts (fonts-urw-base35)
// have the same metrics, so each standard font gets its URW face as an OpenType font program,
// with widths and a font descriptor to match. The font files are read from the system at run
// time; they are not part of the program.
#include <filesystem>
#include <map>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "platform/result/result.hpp"

namespace norvanta::pdf::pdfa {

// Where the URW OpenType faces are installed.
inline const std::filesystem::path UrwFontFolder = "/usr/share/fonts/opentype/urw-base35";

// True when the simple font dictionary has a font program (directly, or in each descendant of
// a composite font). Type 3 fonts are their own program.
bool FontIsEmbedded(QPDFObjectHandle font);

// Embeds substitutes into the document's fonts.
class FontSubstitutes {
 public:
  explicit FontSubstitutes(QPDF& qpdf) : qpdf_(qpdf) {}

  // Gives the font dictionary an embedded substitute when it names a standard font (also under
  // its usual other names); fails, naming the font, when it has no program and no substitute.
  Status Embed(QPDFObjectHandle font);

 private:
  Result<QPDFObjectHandle> FontFile(const std::string& file_name);

  QPDF& qpdf_;
  std::map<std::string, QPDFObjectHandle> files_;  // one stream per face, shared by its fonts
};

}  // namespace norvanta::pdf::pdfa
