/*
 * Turns a PDF font dictionary into lookup data, then uses it to split strings into glyphs and to
 * write text back as codes. Font::Load fills one Data: first the ToUnicode map, then either 256
 * names, texts and widths for a simple font, or a CMap and width runs for a composite one. The
 * order counts, because the texts of a simple font depend on the ToUnicode map and its widths on
 * the finished glyph names. Decode and Encode only read the Data, which copies of a Font share.
 */
#include "pdf/text/font.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <optional>

#include "pdf/text/cmap.hpp"
#include "pdf/text/encoding.hpp"
#include "pdf/text/glyph_names.hpp"
#include "pdf/text/standard_fonts.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::pdf::text {

// Width runs of a composite font's /W array.
struct FontWidthRun {
  // Both ends are included. An empty `list` is what marks a run with one width.
  std::uint32_t first, last;
  double width;              // for a run with one width
  std::vector<double> list;  // or one width per CID
};

namespace {

// Entries of /W beyond any real font are ignored.
constexpr size_t kMaxWidthRuns = 65536;

// None for anything that isn't a number, so callers can tell a missing value from zero.
std::optional<double> Number(QPDFObjectHandle v) {
  if (v.isInteger() || v.isReal()) return v.getNumericValue();
  return std::nullopt;
}

// A stream that can't be decoded reads as empty text, so one bad stream doesn't stop the rest of
// the font from loading.
std::string StreamText(QPDFObjectHandle stream) {
  if (!stream.isStream()) return {};
  try {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return {};
  }
}

// The built-in encoding of an embedded Type1 program: "dup <code> /<name> put" entries of its
// clear-text part. Empty when the program uses StandardEncoding or says nothing.
std::array<std::string, 256> Type1BuiltinEncoding(QPDFObjectHandle file, bool& found) {
  std::array<std::string, 256> names;
  found = false;
  std::string program = StreamText(file);
  // The part after "eexec" is encrypted. When the word is missing, `limit` is npos and substr
  // keeps the whole program.
  size_t limit = program.find("eexec");
  std::string_view clear = std::string_view(program).substr(0, limit);
  size_t at = clear.find("/Encoding");
  if (at == std::string_view::npos) return names;
  clear.remove_prefix(at);
  // The short window reaches "/Encoding StandardEncoding def" but not names further on. `found`
  // stays false, and LoadSimple then falls back to the standard encoding.
  if (clear.substr(0, 40).find("StandardEncoding") != std::string_view::npos) return names;
  size_t pos = 0;
  // "dup 65 /A put" sets names[65] to "A". `pos` is already past the "dup " when an entry is
  // skipped, so the search goes on behind it and the loop ends.
  while ((pos = clear.find("dup ", pos)) != std::string_view::npos) {
    pos += 4;
    size_t digits_end = pos;
    while (digits_end < clear.size() && clear[digits_end] >= '0' && clear[digits_end] <= '9') ++digits_end;
    // At most three digits, so std::stoi can't overflow; the check against 255 follows below.
    if (digits_end == pos || digits_end - pos > 3) continue;
    int code = std::stoi(std::string(clear.substr(pos, digits_end - pos)));
    size_t name_start = clear.find_first_not_of(' ', digits_end);
    if (code > 255 || name_start == std::string_view::npos || clear[name_start] != '/') continue;
    size_t name_end = clear.find_first_of(" \t\r\n", name_start);
    if (name_end == std::string_view::npos) break;
    names[code] = std::string(clear.substr(name_start + 1, name_end - name_start - 1));
    found = true;
    pos = name_end;
  }
  return names;
}

// Latin ligatures as their letters: texts are searched as typed, and readers show them so.
std::u32string WithoutLigatures(std::u32string text) {
  // One entry for each of U+FB00 to U+FB06, in that order: U+FB01 has index 1 and gives "fi". The
  // last two, long s with t and s with t, both read "st".
  static constexpr std::u32string_view kLetters[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl", U"st", U"st"};
  std::u32string out;
  for (char32_t c : text) {
    if (c >= 0xFB00 && c <= 0xFB06) {
      out += kLetters[c - 0xFB00];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Written while the font loads and constant once a Font holds it. The initial values are what a
// font keeps when it doesn't say otherwise or when loading stops early.
struct Font::Data {
  bool composite = false;
  bool vertical = false;
  double ascent = 0.95;
  double descent = -0.35;
  std::optional<CMap> to_unicode;

  // Simple fonts.
  std::array<std::string, 256> glyph_names;       // after /Encoding; empty: no name
  std::array<std::u32string, 256> texts;          // what each code shows
  std::array<double, 256> widths{};               // text space units for size 1
  std::map<std::u32string, unsigned char> codes;  // first code of each text

  // Composite fonts.
  std::optional<CMap> encoding;  // an embedded CMap; none: two-byte identity
  std::vector<FontWidthRun> runs;
  double default_width = 1.0;
  double vertical_advance = -1.0;

  // `runs` sorted by their first CID.
  double Width(std::uint32_t cid) const {
    // Finds the first run that starts after `cid` and steps back one. With runs starting at 1, 10
    // and 20, CID 12 finds the run at 20 and uses the one at 10. Only that run is looked at, so
    // where runs overlap the one that starts last decides.
    auto it = std::upper_bound(runs.begin(), runs.end(), cid,
                               [](std::uint32_t v, const FontWidthRun& r) { return v < r.first; });
    if (it == runs.begin()) return default_width;
    const FontWidthRun& r = *std::prev(it);
    if (cid > r.last) return default_width;
    if (r.list.empty()) return r.width;
    return cid - r.first < r.list.size() ? r.list[cid - r.first] : default_width;
  }
};

namespace {

// A value that is passed over leaves `d` as it was, so standard-font metrics or the initial values
// stay in force.
void ReadVerticalMetrics(QPDFObjectHandle descriptor, Font::Data& d) {
  if (!descriptor.isDictionary()) return;
  // Values that can't be right (zero, wrong sign, huge) are ignored, as readers do.
  if (auto a = Number(descriptor.getKey("/Ascent"))) {
    double t = std::abs(*a) / 1000.0;
    if (t != 0 && t < 3) d.ascent = t;
  }
  if (auto a = Number(descriptor.getKey("/Descent"))) {
    // The sign is forced: 212 and -212 both give -0.212.
    double t = -std::abs(*a) / 1000.0;
    if (t != 0 && t > -3) d.descent = t;
  }
}

void LoadSimple(QPDFObjectHandle font, Font::Data& d) {
  const std::string subtype = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName() : "";
  const std::string base_font = font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : "";
  const std::optional<StandardFont> standard = StandardFontNamed(base_font);
  QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");

  // Set before the descriptor is read, so that the descriptor's own values win.
  if (standard) {
    VerticalMetrics m = StandardFontMetrics(*standard);
    d.ascent = m.ascent / 1000.0;
    d.descent = m.descent / 1000.0;
  }
  ReadVerticalMetrics(descriptor, d);

  // Glyph names: the base encoding, then /Differences.
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  std::optional<BaseEncoding> base;
  QPDFObjectHandle differences;
  if (encoding.isName()) {
    base = BaseEncodingNamed(encoding.getName());
  } else if (encoding.isDictionary()) {
    if (encoding.getKey("/BaseEncoding").isName()) base = BaseEncodingNamed(encoding.getKey("/BaseEncoding").getName());
    differences = encoding.getKey("/Differences");
  }
  bool builtin = false;
  // Also reached when /Encoding is a dictionary without /BaseEncoding, or gives a name that
  // BaseEncodingNamed doesn't know.
  if (!base) {
    if (standard == StandardFont::Symbol) {
      base = BaseEncoding::Symbol;
    } else if (standard == StandardFont::ZapfDingbats) {
      base = BaseEncoding::ZapfDingbats;
    } else if (descriptor.isDictionary() && descriptor.getKey("/FontFile").isStream()) {
      d.glyph_names = Type1BuiltinEncoding(descriptor.getKey("/FontFile"), builtin);
    }
  }
  // `builtin` is true only if at least one entry was read from the embedded program, so a program
  // without usable entries ends up here as well.
  if (!base && !builtin) base = BaseEncoding::Standard;
  if (base) {
    for (int code = 0; code < 256; ++code) {
      d.glyph_names[code] = EncodingGlyphName(*base, static_cast<unsigned char>(code));
      d.texts[code] = EncodingUnicode(*base, static_cast<unsigned char>(code));
    }
  } else {
    for (int code = 0; code < 256; ++code) d.texts[code] = GlyphUnicode(d.glyph_names[code]);
  }
  if (differences.isArray()) {
    // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a] names 65,
    // 66 and 97. Starting at -1 skips names that come before the first number, and the range check
    // keeps the document's numbers from indexing outside the arrays.
    long long code = -1;
    for (QPDFObjectHandle item : differences.aitems()) {
      if (item.isInteger()) {
        code = item.getIntValue();
      } else if (item.isName() && code >= 0 && code < 256) {
        d.glyph_names[code] = item.getName().substr(1);
        // A name without known characters clears the text from the base encoding too, since the
        // code no longer shows that glyph.
        d.texts[code] = GlyphUnicode(d.glyph_names[code]);
        ++code;
      }
    }
  }

  // Characters: ToUnicode where it says.
  if (d.to_unicode) {
    for (int code = 0; code < 256; ++code) {
      // Asked with length 1 because Decode reads simple fonts byte by byte. Codes the map doesn't
      // list keep the text from their glyph name.
      if (auto text = d.to_unicode->Unicode(static_cast<std::uint32_t>(code), 1)) d.texts[code] = *text;
    }
  }
  // Runs downwards so that the lowest code is stored last and wins: if 32 and 160 show the same
  // text, `codes` gives 32. Ligatures are split first, so the keys have the same form as the texts
  // that Decode returns.
  for (int code = 255; code >= 0; --code) {
    d.texts[code] = WithoutLigatures(d.texts[code]);
    if (!d.texts[code].empty()) d.codes[d.texts[code]] = static_cast<unsigned char>(code);
  }

  // Widths.
  double scale = 0.001;
  // Type3 widths are in the font's own glyph space, and the matrix's first number takes the place
  // of 1/1000: a width of 50 with 0.01 gives 0.5.
  if (subtype == "/Type3") {
    QPDFObjectHandle matrix = font.getKey("/FontMatrix");
    if (matrix.isArray() && matrix.getArrayNItems() >= 1) scale = Number(matrix.getArrayItem(0)).value_or(0.001);
  }
  std::optional<double> missing;
  if (descriptor.isDictionary()) missing = Number(descriptor.getKey("/MissingWidth"));
  QPDFObjectHandle widths = font.getKey("/Widths");
  const long long first = font.getKey("/FirstChar").isInteger() ? font.getKey("/FirstChar").getIntValue() : 0;
  const bool has_widths = widths.isArray();
  const int count = has_widths ? widths.getArrayNItems() : 0;
  for (int code = 0; code < 256; ++code) {
    // With /FirstChar 32 and three widths, codes 32 to 34 are covered and code 33 reads item 1.
    std::optional<double> w;
    // /FirstChar is the document's number: compared before it is subtracted.
    if (first <= code && code < first + count) w = Number(widths.getArrayItem(static_cast<int>(code - first)));
    // The glyph name picks the width, not the code, so /Differences must have been applied by now.
    if (!w && standard && !d.glyph_names[code].empty()) w = StandardGlyphWidth(*standard, d.glyph_names[code]);
    if (!w) w = missing;
    // A code that /Widths leaves out has no width at all; a font without /Widths gets 500, half
    // the font size at the usual scale.
    if (!w) w = has_widths ? 0.0 : 500.0;
    d.widths[code] = *w * scale;
  }
}

void LoadComposite(QPDFObjectHandle font, Font::Data& d) {
  d.composite = true;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  if (encoding.isName()) {
    // A named CMap only gives the writing direction here. `d.encoding` stays empty, which Decode
    // and Encode take as two-byte codes.
    d.vertical = encoding.getName().ends_with("-V");
  } else if (encoding.isStream()) {
    d.encoding = CMap::Parse(StreamText(encoding));
    QPDFObjectHandle wmode = encoding.getDict().getKey("/WMode");
    d.vertical = wmode.isInteger() && wmode.getIntValue() == 1;
  }
  QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
  QPDFObjectHandle cid_font =
      descendants.isArray() && descendants.getArrayNItems() > 0 ? descendants.getArrayItem(0) : QPDFObjectHandle();
  // Without a descendant font the default width and the default vertical advance remain.
  if (!cid_font.isDictionary()) return;
  ReadVerticalMetrics(cid_font.getKey("/FontDescriptor"), d);
  if (auto dw = Number(cid_font.getKey("/DW"))) d.default_width = *dw / 1000.0;
  QPDFObjectHandle dw2 = cid_font.getKey("/DW2");
  if (dw2.isArray() && dw2.getArrayNItems() == 2) {
    // The second number is the advance: [880 -1000] gives -1.0. The first, the height of the
    // glyph's origin, isn't used.
    if (auto v = Number(dw2.getArrayItem(1))) d.vertical_advance = *v / 1000.0;
  }
  QPDFObjectHandle w = cid_font.getKey("/W");
  if (!w.isArray()) return;
  const int n = w.getArrayNItems();
  // /W mixes two forms, and each branch moves `i` by its own length: "first [w ...]" takes two
  // items, "first last w" takes three. [1 [500 600] 10 20 700] gives CIDs 1 and 2 the widths 0.5
  // and 0.6, and CIDs 10 to 20 the width 0.7.
  for (int i = 0; i < n && d.runs.size() < kMaxWidthRuns;) {
    auto first = Number(w.getArrayItem(i));
    // The range is checked before the cast, as converting a negative or too large double to an
    // unsigned integer is undefined. A bad item ends the reading, because it is no longer clear
    // where the next entry starts; the runs read so far stay.
    if (!first || *first < 0 || *first > 0xFFFFFF) break;
    QPDFObjectHandle next = i + 1 < n ? w.getArrayItem(i + 1) : QPDFObjectHandle::newNull();
    if (next.isArray()) {
      FontWidthRun run{static_cast<std::uint32_t>(*first), 0, 0, {}};
      for (QPDFObjectHandle item : next.aitems()) {
        if (run.list.size() >= kMaxWidthRuns) break;
        // An item that isn't a number still takes a place, with width 0, so the widths after it
        // keep their CIDs.
        run.list.push_back(Number(item).value_or(0) / 1000.0);
      }
      if (!run.list.empty()) {
        // Can't overflow: `first` is at most 0xFFFFFF and the list holds at most kMaxWidthRuns
        // widths.
        run.last = run.first + static_cast<std::uint32_t>(run.list.size()) - 1;
        d.runs.push_back(std::move(run));
      }
      i += 2;
      continue;
    }
    auto last = Number(next);
    auto width = i + 2 < n ? Number(w.getArrayItem(i + 2)) : std::nullopt;
    if (!last || !width || *last < *first || *last > 0xFFFFFF) break;
    d.runs.push_back({static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*last), *width / 1000.0, {}});
    i += 3;
  }
  // Width's binary search needs this order. Being stable, the sort keeps runs with the same start
  // in array order, and Width then takes the later one.
  std::stable_sort(d.runs.begin(), d.runs.end(),
                   [](const FontWidthRun& a, const FontWidthRun& b) { return a.first < b.first; });
}

}  // namespace

Font Font::Load(QPDFObjectHandle font) {
  auto d = std::make_shared<Data>();
  try {
    // Anything but a dictionary leaves an empty simple font: Decode gives one glyph per byte,
    // without text and with zero advance.
    if (font.isDictionary()) {
      QPDFObjectHandle to_unicode = font.getKey("/ToUnicode");
      if (to_unicode.isStream()) {
        CMap map = CMap::Parse(StreamText(to_unicode));
        // A map without characters is dropped, so a simple font keeps the texts of its glyph
        // names.
        if (map.HasUnicode()) d->to_unicode = std::move(map);
      }
      // Any other subtype, or none, is read as a simple font.
      if (font.getKey("/Subtype").isNameAndEquals("/Type0")) {
        LoadComposite(font, *d);
      } else {
        LoadSimple(font, *d);
      }
    }
  } catch (const std::exception&) {
    // A damaged font keeps what was read so far.
  }
  Font out;
  // Set even after an error, since the other methods use data_ without checking it.
  out.data_ = std::move(d);
  return out;
}

std::vector<Glyph> Font::Decode(std::string_view bytes) const {
  const Data& d = *data_;
  std::vector<Glyph> glyphs;
  size_t pos = 0;
  while (pos < bytes.size()) {
    Glyph g;
    if (!d.composite) {
      const auto code = static_cast<unsigned char>(bytes[pos]);
      g.code = std::string(1, bytes[pos]);
      g.text = encoding::ToUtf8(d.texts[code]);
      g.advance = d.widths[code];
      g.vertical = 0;
      g.word_space = code == 32;
      ++pos;
    } else {
      // Without an embedded CMap a code has two bytes, except that the odd last byte of a string
      // stands alone. `len` must be at least 1 for the loop to end.
      size_t len = d.encoding ? d.encoding->CodeLength(bytes, pos, 2) : std::min<size_t>(2, bytes.size() - pos);
      std::uint32_t code = 0;
      // The first byte is the highest: 01 41 reads as 0x0141.
      for (size_t i = 0; i < len; ++i) code = (code << 8) | static_cast<unsigned char>(bytes[pos + i]);
      std::uint32_t cid = code;
      // A code the CMap doesn't map becomes CID 0, the glyph for undefined characters.
      if (d.encoding) cid = d.encoding->Cid(code, len).value_or(0);
      g.code = std::string(bytes.substr(pos, len));
      if (d.to_unicode) {
        // Looked up by code, not by CID, because ToUnicode maps are keyed by the codes in the
        // string.
        if (auto text = d.to_unicode->Unicode(code, len)) g.text = encoding::ToUtf8(WithoutLigatures(*text));
      }
      g.advance = d.vertical ? 0 : d.Width(cid);
      g.vertical = d.vertical ? d.vertical_advance : 0;
      g.word_space = len == 1 && code == 32;
      pos += len;
    }
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}

std::string Font::Encode(std::string_view utf8, bool* complete) const {
  const Data& d = *data_;
  std::string out;
  bool all = true;
  size_t pos = 0;
  std::u32string text;
  while (pos < utf8.size()) text += encoding::NextCodePoint(utf8, pos);
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text[i];
    if (!d.composite) {
      // The longest text a code shows (a ligature covers its letters).
      bool found = false;
      // Three characters are enough for "ffi" and "ffl", the longest texts WithoutLigatures makes
      // from one character. In a font with a code for "ffi", "office" takes four codes: o, ffi, c,
      // e. `i` moves only on a match, which also ends this loop.
      for (size_t n = std::min<size_t>(3, text.size() - i); n > 0 && !found; --n) {
        auto it = d.codes.find(text.substr(i, n));
        if (it == d.codes.end()) continue;
        out += static_cast<char>(it->second);
        i += n;
        found = true;
      }
      if (!found) {
        all = false;
        ++i;
      }
      continue;
    }
    // Composite fonts are matched one character at a time, so a code that shows several letters
    // isn't used.
    ++i;
    std::optional<std::pair<std::uint32_t, size_t>> code;
    if (d.to_unicode) code = d.to_unicode->CodeFor(std::u32string(1, c));
    std::string bytes;
    if (code) {
      // Writes the highest byte first, the reverse of the loop in Decode: 0x0141 with length 2
      // becomes 01 41.
      for (size_t k = code->second; k > 0; --k) bytes += static_cast<char>((code->first >> (8 * (k - 1))) & 0xFF);
    }
    // A code is only usable when the font's own encoding reads it back as one code of that
    // length (a damaged ToUnicode map can list codes of another length). The code is read with
    // more bytes after it, as it would be in a string.
    const std::string followed = bytes + std::string(4, '\0');
    const size_t read_back = bytes.empty() ? 0 : (d.encoding ? d.encoding->CodeLength(followed, 0, 2) : 2);
    // It must also read back as the same text (a damaged map can give one code two texts).
    const bool same_text = code && d.to_unicode->Unicode(code->first, code->second) == std::u32string(1, c);
    // `bytes` is empty when the map has no code for the character, and also when there is no
    // ToUnicode map at all, so such a composite font can't encode anything.
    if (bytes.empty() || read_back != bytes.size() || !same_text) {
      all = false;
      continue;
    }
    out += bytes;
  }
  // The codes that were found are returned even when some are missing, so callers that need the
  // whole text must look at `complete`. Empty input counts as complete.
  if (complete != nullptr) *complete = all;
  return out;
}

double Font::Ascent() const { return data_->ascent; }
double Font::Descent() const { return data_->descent; }
bool Font::Vertical() const { return data_->vertical; }

}  // namespace norvanta::pdf::text
