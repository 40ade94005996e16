/*
 * Parses a language tag into its canonical text and subtags, checking language, script and region
 * against sorted tables. ParseTag first swaps a whole grandfathered tag for its preferred value,
 * then splits the text at hyphens and walks the parts once with the index i, in the fixed order
 * language, script, region, variants, extensions, private use. Each step takes the parts it
 * recognises and leaves the rest to the next, so a part out of order is refused at the end. The
 * canonical text is put together only after every part has been accepted.
 */
#include "platform/language/tag.hpp"
#include "platform/strings/ascii_case.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "platform/language/subtag_registry.hpp"

namespace norvanta::language {

namespace registry {

// The blob must be sorted by its leading characters, and the key no longer than a record. Only the
// key's length is compared, so a 3-letter key finds a 5-character record and the caller reads the
// rest of it. The view returned points into the blob.
std::string_view Find(std::string_view blob, std::size_t width, std::string_view key) {
  std::size_t n = blob.size() / width;
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    std::string_view rec = blob.substr(mid * width, width);
    int c = rec.substr(0, key.size()).compare(key);
    if (c == 0) return rec;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return {};
}

}  // namespace registry

namespace {

// For text of the wrong shape; Unknown below is for a subtag of the right shape that the tables
// lack.
const char kIllFormed[] = "language: tag is not well-formed";

// Callers pass the subtag after its case was changed for the lookup, so the message may differ in
// case from the input.
Err Unknown(std::string_view subtag) {
  return Err::New("language: subtag \"" + std::string(subtag) + "\" is well-formed but unknown");
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
// True for an empty view, so callers test the length as well. The cast matters because
// std::isalpha is undefined for negative char values.
bool AllAlpha(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}
bool AllDigit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}
bool AllAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Grandfathered and redundant tags with their preferred values (lower case keys).
const std::map<std::string, std::string, std::less<>>& Grandfathered() {
  // Looked up with the whole tag in lower case and with hyphens, so "en_GB_oed" matches but a
  // longer tag that merely starts with a key does not. The values are parsed like any other input,
  // so they must be tags that ParseTag accepts.
  static const std::map<std::string, std::string, std::less<>> m = {
      {"art-lojban", "jbo"},
      {"cel-gaulish", "xtg"},
      {"en-gb-oed", "en-GB-oxendict"},
      {"i-ami", "ami"},
      {"i-bnn", "bnn"},
      {"i-default", "und"},
      {"i-enochian", "und-x-i-enochian"},
      {"i-hak", "hak"},
      {"i-klingon", "tlh"},
      {"i-lux", "lb"},
      {"i-mingo", "see-x-i-mingo"},
      {"i-navajo", "nv"},
      {"i-pwn", "pwn"},
      {"i-tao", "tao"},
      {"i-tay", "tay"},
      {"i-tsu", "tsu"},
      {"no-bok", "nb"},
      {"no-nyn", "nn"},
      {"sgn-be-fr", "sfb"},
      {"sgn-be-nl", "vgt"},
      {"sgn-ch-de", "sgg"},
      {"zh-guoyu", "cmn"},
      {"zh-hakka", "hak"},
      {"zh-min", "nan-x-zh-min"},
      {"zh-min-nan", "nan"},
      {"zh-xiang", "hsn"},
  };
  return m;
}

// Numeric regions that stay as digits; ParseTag turns any other number into its two letters or
// refuses it.
const std::set<std::string, std::less<>>& MacroRegions() {
  static const std::set<std::string, std::less<>> s = {
      "001", "002", "003", "005", "009", "011", "013", "014", "015", "017", "018", "019", "021", "029", "030", "034",
      "035", "039", "053", "054", "057", "061", "142", "143", "145", "150", "151", "154", "155", "202", "419"};
  return s;
}

// Expects lower case. A code with no replacement comes back unchanged, such as a 3-letter code
// without a 2-letter equivalent.
std::string PreferredLanguage(std::string lang) {
  static const std::map<std::string, std::string, std::less<>> deprecated = {
      {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
  if (auto it = deprecated.find(lang); it != deprecated.end()) return it->second;
  if (lang.size() == 3) {
    std::string_view rec = registry::Find(registry::kThreeToTwo, 5, lang);
    if (!rec.empty()) return std::string(rec.substr(3, 2));
  }
  return lang;
}

// ParseTag asks this before PreferredLanguage, so a deprecated code such as "iw" is accepted only
// while the table lists it.
bool KnownLanguage(std::string_view lang) {
  if (lang.size() == 2) return !registry::Find(registry::kLanguages2, 2, lang).empty();
  if (lang.size() == 3) return !registry::Find(registry::kLanguages3, 3, lang).empty();
  return false;
}

}  // namespace

// Only a bare "und" is hidden; "und-x-i-enochian" is returned in full.
std::string Tag::String() const { return IsUndetermined() ? std::string() : canonical_; }

Result<Tag> ParseTag(std::string_view input) {
  std::string text(input);
  std::replace(text.begin(), text.end(), '_', '-');
  std::string lower = strings::ToLowerAscii(text);
  if (auto it = Grandfathered().find(lower); it != Grandfathered().end()) {
    text = it->second;
  }

  std::vector<std::string> parts;
  {
    std::size_t start = 0;
    while (true) {
      std::size_t dash = text.find('-', start);
      std::string part = text.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
      // An empty part comes from empty input, a hyphen at either end or two in a row. Later steps
      // rely on the parts being non-empty ASCII letters and digits.
      if (part.empty() || part.size() > 8 || !AllAlnum(part)) return Fail(kIllFormed);
      parts.push_back(part);
      if (dash == std::string::npos) break;
      start = dash + 1;
    }
  }

  Tag tag;
  std::size_t i = 0;
  std::string language, script, region;
  std::vector<std::string> variants;
  std::map<char, std::string> extensions;
  std::string private_use;

  // Takes all parts after the "x", whatever their length, so nothing can follow private use; an
  // "x" with nothing after it is refused.
  auto parse_private = [&](std::size_t from) -> Status {
    // parts[from] is "x"
    if (from + 1 >= parts.size()) return Fail(kIllFormed);
    std::string pu = "x";
    for (std::size_t k = from + 1; k < parts.size(); ++k) pu += "-" + strings::ToLowerAscii(parts[k]);
    private_use = pu;
    return {};
  };

  std::string first = strings::ToLowerAscii(parts[0]);
  if (first == "x") {
    NV_TRY(parse_private(0));
    // A new Tag starts with language "und", which has to be cleared because this tag has no
    // language at all.
    tag.language_.clear();
    tag.canonical_ = private_use;
    return tag;
  }
  // One letter other than "x", or exactly four letters, is ill-formed. Five to eight letters have
  // a valid shape but no table, so they are reported as unknown.
  if (!AllAlpha(first) || first.size() < 2 || first.size() == 4) return Fail(kIllFormed);
  if (first.size() > 3 || !KnownLanguage(first)) return Fail(Unknown(first));
  language = first;
  i = 1;
  // Extended language subtag: replaces its prefix. Only the registry's extended-language
  // subtags count, each after its own prefix ("zh-yue" is "yue"; "en-art" is no tag).
  if (i < parts.size() && parts[i].size() == 3 && AllAlpha(parts[i])) {
    std::string ext = strings::ToLowerAscii(parts[i]);
    std::string_view rec = registry::Find(registry::kExtlangs, 6, ext);
    // The empty record is tested first because substr(3) on it would throw. For "zh-yue" the
    // prefix field is "zh" and a space, which must be trimmed before it can equal the first part.
    std::string_view prefix = rec.empty() ? std::string_view() : rec.substr(3);
    while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
    if (prefix.empty() || prefix != first || !KnownLanguage(ext)) return Fail(Unknown(ext));
    language = ext;
    ++i;
    if (i < parts.size() && parts[i].size() == 3 && AllAlpha(parts[i]))
      return Fail(Unknown(strings::ToLowerAscii(parts[i])));
  }
  // Runs after the extended language was matched, so that the prefix is compared with the code as
  // given and not with its replacement.
  language = PreferredLanguage(language);
  // Script.
  if (i < parts.size() && parts[i].size() == 4 && AllAlpha(parts[i])) {
    std::string s = strings::ToLowerAscii(parts[i]);
    if (registry::Find(registry::kScripts, 4, s).empty()) return Fail(Unknown(s));
    script = Upper(s.substr(0, 1)) + s.substr(1);
    ++i;
  }
  // Region.
  if (i < parts.size() &&
      ((parts[i].size() == 2 && AllAlpha(parts[i])) || (parts[i].size() == 3 && AllDigit(parts[i])))) {
    std::string r = Upper(parts[i]);
    if (r.size() == 2) {
      // The table is searched before the deprecated map, so an old code such as "BU" must be
      // listed there to become "MM".
      if (registry::Find(registry::kRegions, 2, r).empty()) return Fail(Unknown(r));
      static const std::map<std::string, std::string, std::less<>> deprecated = {
          {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"},
          {"YD", "YE"}, {"ZR", "CD"}, {"CS", "RS"}, {"YU", "RS"}};
      if (auto it = deprecated.find(r); it != deprecated.end()) r = it->second;
    } else if (!MacroRegions().contains(r)) {
      std::string_view rec = registry::Find(registry::kNumericToAlpha, 5, r);
      if (rec.empty()) return Fail(Unknown(r));
      r = std::string(rec.substr(3, 2));
    }
    region = r;
    ++i;
  }
  // Variants.
  while (i < parts.size()) {
    const std::string& p = parts[i];
    // Four letters without a leading digit are no variant: they could only be a script, whose
    // place has passed, and end as ill-formed.
    bool is_variant = (p.size() >= 5) || (p.size() == 4 && std::isdigit(static_cast<unsigned char>(p[0])));
    if (!is_variant) break;
    std::string v = strings::ToLowerAscii(p);
    // Compared in lower case, so a repeat in other letter case is refused too. Variants keep the
    // order they were given in.
    if (std::find(variants.begin(), variants.end(), v) != variants.end()) return Fail(kIllFormed);
    variants.push_back(v);
    ++i;
  }
  // Extensions.
  while (i < parts.size() && parts[i].size() == 1) {
    char singleton = static_cast<char>(std::tolower(static_cast<unsigned char>(parts[i][0])));
    if (singleton == 'x') break;
    if (extensions.contains(singleton)) return Fail(kIllFormed);
    std::string ext(1, singleton);
    ++i;
    std::size_t count = 0;
    // Stops at the next one-character part, which starts another extension or private use. In
    // "en-a-u-co" nothing follows "a", so count stays 0 and the tag is refused.
    while (i < parts.size() && parts[i].size() >= 2) {
      ext += "-" + strings::ToLowerAscii(parts[i]);
      ++i;
      ++count;
    }
    if (count == 0) return Fail(kIllFormed);
    extensions[singleton] = ext;
  }
  // A part left here fitted no step: in "en-US-GB" the region is already taken, so "GB" is
  // refused.
  if (i < parts.size()) {
    if (strings::ToLowerAscii(parts[i]) != "x") return Fail(kIllFormed);
    NV_TRY(parse_private(i));
    i = parts.size();
  }

  std::string canonical = language;
  if (!script.empty()) canonical += "-" + script;
  if (!region.empty()) canonical += "-" + region;
  for (const auto& v : variants) canonical += "-" + v;
  // The map yields extensions by singleton, so "en-u-co-phonebk-a-foo" becomes
  // "en-a-foo-u-co-phonebk". Tags are compared by this text alone.
  for (const auto& [s, e] : extensions) canonical += "-" + e;
  if (!private_use.empty()) canonical += "-" + private_use;

  tag.canonical_ = canonical;
  tag.language_ = language;
  tag.script_ = script;
  tag.region_ = region;
  return tag;
}

}  // namespace norvanta::language
