/*
 * Compares and lowers UTF-8 text by decoding a code point, mapping it and moving on by its decoded
 * length. EqualFold walks two texts with separate positions, because equal letters may differ in
 * byte length; ToLower encodes each mapped code point anew. Both step over an undecodable byte
 * singly.
 */
#include "claims/claim/text_case.hpp"

#include <locale.h>
#include <wctype.h>
#include <clocale>
#include <cstdint>
#include <cwctype>

#include "platform/encoding/utf8.hpp"

namespace norvanta::claims::claim {
namespace {

// A UTF-8 locale for the wide-character case mappings; created once, never changed.
locale_t Utf8Locale() {
  // Initialised on the first call and kept for the life of the process; if both locale names fail,
  // the null result is kept too and is not retried.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Encodes by range. U+00E9 takes two bytes: 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  }
}

char32_t Lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(0)) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

char32_t Upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t loc = Utf8Locale();
  if (loc == static_cast<locale_t>(0)) return r;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
}

// Both directions are needed: U+212A meets "k" only through its lower case, while U+017F is
// already lower case and meets "s" only through the upper case "S".
bool FoldEqual(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) return Lower(a) == Lower(b);
  return Lower(a) == Lower(b) || Upper(a) == Upper(b);
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra = 0, rb = 0;
    std::size_t la = encoding::DecodeRune(a, i, ra);
    std::size_t lb = encoding::DecodeRune(b, j, rb);
    // Both sides must be undecodable here and hold the same byte; a valid code point never matches
    // a stray byte.
    if (la == 0 || lb == 0) {
      if (la != 0 || lb != 0 || a[i] != b[j]) return false;
      ++i, ++j;
      continue;
    }
    if (!FoldEqual(ra, rb)) return false;
    i += la, j += lb;
  }
  // A shared beginning is not enough: "ab" against "abc" stops with one byte left over and is
  // unequal.
  return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view text) {
  std::string out;
  // Only an estimate, as lowering can change the byte length: U+212A takes three bytes, its lower
  // case "k" one.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t r = 0;
    std::size_t len = encoding::DecodeRune(text, i, r);
    if (len == 0) {
      out.push_back(text[i++]);
      continue;
    }
    AppendRune(out, Lower(r));
    i += len;
  }
  return out;
}

}  // namespace norvanta::claims::claim
