/*
 * Parses versions and constraints and decides whether a version satisfies a constraint.
 * Constraints::Parse cuts the text at "||", ParseAlternative cuts each piece into comparisons, and
 * MakeComparison turns an operator and a partial version into a range with a lower and an upper
 * bound. Check then needs one alternative whose ranges all hold, using Compare for the order.
 * Wildcards and operators are resolved while parsing, so checking only compares whole versions.
 */
#include "operations/service/semver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"
#include "platform/strings/blanks.hpp"
#include "platform/strings/text_split.hpp"

namespace norvanta::operations::semver {

namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty string is no identifier, so a piece left empty between two dots is refused.
bool IsIdentifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// The digit check refuses signs and blanks; from_chars then reports a value above 64 bits, which
// gives no number instead of a wrapped one. Leading zeros are accepted: "007" is 7.
std::optional<std::uint64_t> Number(std::string_view s) {
  if (!IsDigits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool IsWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

// A version in which trailing parts may be wildcards or missing.
struct Partial {
  Version version;    // wildcards read as 0
  int specified = 0;  // numeric parts given before the first wildcard: 0 to 3
};

// Splits "core-pre+build" and checks the pre-release and build parts.
bool SplitSuffixes(std::string_view text, std::string_view& core, Version& v) {
  // The build part is cut off first because it may itself hold a dash: "1.0.0+a-b" has the build
  // "a-b" and no pre-release.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : strings::SplitAt(build, '.')) {
      if (!IsIdentifier(id)) return false;
    }
    v.Build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : strings::SplitAt(text.substr(dash + 1), '.')) {
      if (!IsIdentifier(id)) return false;
      v.PreRelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  core = text;
  return true;
}

// Reads a version inside a constraint. "1.x" and "1" both give 1.0.0 with `specified` 1, and "*"
// gives 0.0.0 with `specified` 0; callers must look at `specified` to tell these from versions
// written in full.
std::optional<Partial> ParsePartial(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  Partial p;
  std::string_view core;
  if (text.empty() || !SplitSuffixes(text, core, p.version)) return std::nullopt;
  auto parts = strings::SplitAt(core, '.');
  if (parts.size() > 3) return std::nullopt;
  std::uint64_t* fields[] = {&p.version.Major, &p.version.Minor, &p.version.Patch};
  bool wild = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (IsWildcard(parts[i])) {
      wild = true;
      continue;
    }
    auto n = Number(parts[i]);
    // A number may not follow a wildcard: "1.x.3" names no contiguous range and is refused.
    if (!n || wild) return std::nullopt;
    *fields[i] = *n;
    p.specified = static_cast<int>(i) + 1;
  }
  // A pre-release or build part belongs to a whole version only.
  if ((!p.version.PreRelease.empty() || !p.version.Build.empty()) && p.specified != 3) return std::nullopt;
  return p;
}

// Digits-only identifiers are compared by length and then as text, so "9" ranks below "10" and a
// long number cannot overflow. A numeric identifier ranks below one with letters or dashes; two of
// the latter compare by character.
int CompareIdentifiers(const std::string& a, const std::string& b) {
  bool na = IsDigits(a), nb = IsDigits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

using Comparison = Constraints::Comparison;
using Bound = Constraints::Bound;

Bound Inclusive(Version v) { return Bound{true, true, std::move(v)}; }
Bound Exclusive(Version v) { return Bound{true, false, std::move(v)}; }

Version Plain(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  Version v;
  v.Major = major;
  v.Minor = minor;
  v.Patch = patch;
  return v;
}

// The first version after every version that begins with the first `parts` parts of v (1:
// major, 2: major.minor, 3: all three): 1 -> 2.0.0, 1.2 -> 1.3.0, 1.2.3 -> 1.2.4. A part at its
// largest value carries into the part before it; past the largest major there is none.
std::optional<Version> After(const Version& v, int parts) {
  // For 1.2.3 with the largest patch value, the next version is 1.3.0; without this check the
  // increment would wrap to 0.
  constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
  if (parts >= 3 && v.Patch < kLargest) return Plain(v.Major, v.Minor, v.Patch + 1);
  if (parts >= 2 && v.Minor < kLargest) return Plain(v.Major, v.Minor + 1, 0);
  if (v.Major < kLargest) return Plain(v.Major + 1, 0, 0);
  return std::nullopt;
}

// The bound below After(v, parts); none when nothing comes after.
Bound Below(const Version& v, int parts) {
  auto next = After(v, parts);
  return next ? Exclusive(*next) : Bound{};
}

// The lowest version a partial version names, without its build part.
Version Lowest(const Partial& p) {
  Version v = p.version;
  v.Build.clear();
  return v;
}

// A bound left unset does not limit that side, so a comparison with neither bound accepts any
// version. An unknown operator gives none, and the caller reports it as a bad comparison.
std::optional<Comparison> MakeComparison(std::string_view op, const Partial& p) {
  Comparison c;
  c.named = p.version;
  c.pre_release = !p.version.PreRelease.empty();
  const bool whole = p.specified == 3;
  const bool any = p.specified == 0;
  if (op.empty() || op == "=" || op == "==" || op == "!=") {
    // "=1.2.3" is a range of one version, both ends included; "=1.2" runs from 1.2.0 up to but not
    // including 1.3.0, and "=*" sets no bound.
    if (whole) {
      c.lower = Inclusive(Lowest(p));
      c.upper = Inclusive(Lowest(p));
    } else if (!any) {
      c.lower = Inclusive(Lowest(p));
      c.upper = Below(p.version, p.specified);
    }
    c.negate = op == "!=";
    // Outside the unlimited range there is nothing, so "!=*" matches no version.
    if (c.negate && any) c.never = true, c.negate = false;
  } else if (op == ">") {
    // ">1.2.3" leaves out just that version, while ">1.2" must skip all of 1.2 and so starts at
    // 1.3.0, included. When After finds no later version, nothing can match.
    if (whole)
      c.lower = Exclusive(Lowest(p));
    else if (any)
      c.never = true;
    else if (auto above = After(p.version, p.specified))
      c.lower = Inclusive(*above);
    else
      c.never = true;
  } else if (op == ">=" || op == "=>") {
    if (!any) c.lower = Inclusive(Lowest(p));
  } else if (op == "<") {
    if (any)
      c.never = true;
    else
      c.upper = Exclusive(Lowest(p));
  } else if (op == "<=" || op == "=<") {
    if (whole)
      c.upper = Inclusive(Lowest(p));
    else if (!any)
      c.upper = Below(p.version, p.specified);
  } else if (op == "~" || op == "~>") {
    if (!any) {
      c.lower = Inclusive(Lowest(p));
      // With only a major given the minor may move: "~1" ends below 2.0.0, while "~1.2" and
      // "~1.2.3" both end below 1.3.0.
      c.upper = Below(p.version, p.specified == 1 ? 1 : 2);
    }
  } else if (op == "^") {
    if (!any) {
      const Version& v = p.version;
      c.lower = Inclusive(Lowest(p));
      // The first non-zero part is held fixed, or the last given one when all are zero: "^0" ends
      // below 1.0.0, "^0.0" below 0.1.0 and "^0.0.3" below 0.0.4.
      if (v.Major > 0 || p.specified == 1) {
        c.upper = Below(v, 1);
      } else if (v.Minor > 0 || p.specified == 2) {
        c.upper = Below(v, 2);
      } else {
        c.upper = Below(v, 3);
      }
    }
  } else {
    return std::nullopt;
  }
  return c;
}

// Tests the range alone. The extra condition for pre-releases is left to Constraints::Check, since
// it depends on all comparisons of an alternative. Negation comes last, so "!=1.2" accepts what
// falls outside 1.2.0 to 1.3.0.
bool Passes(const Comparison& c, const Version& v) {
  if (c.never) return false;
  bool within = true;
  if (c.lower.set) {
    int cmp = Compare(v, c.lower.version);
    within = within && (cmp > 0 || (cmp == 0 && c.lower.inclusive));
  }
  if (c.upper.set) {
    int cmp = Compare(v, c.upper.version);
    within = within && (cmp < 0 || (cmp == 0 && c.upper.inclusive));
  }
  return c.negate ? !within : within;
}

// Shared by the split of operator and version and by the test for an operator standing alone; a
// new operator character must be added here and handled in MakeComparison.
constexpr std::string_view kOperatorChars = "<>=!~^";

// One comparison's text: an operator, optional blanks, a version.
std::optional<Comparison> ParseComparison(std::string_view text) {
  size_t op_end = 0;
  while (op_end < text.size() && kOperatorChars.find(text[op_end]) != std::string_view::npos) ++op_end;
  auto partial = ParsePartial(text.substr(op_end));
  if (!partial) return std::nullopt;
  return MakeComparison(text.substr(0, op_end), *partial);
}

// Splits at blanks and commas alike, then joins words that belong together. On failure it returns
// none and puts the reason in `why`, which Parse adds to its message.
std::optional<std::vector<Comparison>> ParseAlternative(std::string_view text, std::string& why) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) {
    why = "empty comparison";
    return std::nullopt;
  }
  std::vector<Comparison> out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string item = words[i];
    // An operator written apart from its version (">= 1.2").
    if (item.find_first_not_of(kOperatorChars) == std::string::npos) {
      if (i + 1 >= words.size()) {
        why = fmt::format("operator {} without a version", item);
        return std::nullopt;
      }
      // Takes the next word as the version and moves past it, so ">=" and "1.2" become the one
      // item ">=1.2".
      item += words[++i];
    }
    // A hyphen range "A - B".
    if (i + 2 < words.size() && words[i + 1] == "-") {
      // ParsePartial knows no operators, so a range end such as ">=1.2" makes the whole range
      // fail.
      auto low = ParsePartial(item);
      auto high = ParsePartial(words[i + 2]);
      if (!low || !high) {
        why = fmt::format("bad range {} - {}", item, words[i + 2]);
        return std::nullopt;
      }
      Comparison c;
      c.named = low->version;
      c.pre_release = !low->version.PreRelease.empty() || !high->version.PreRelease.empty();
      if (low->specified > 0) c.lower = Inclusive(Lowest(*low));
      // "1.2 - 1.4.5" includes 1.4.5, whereas "1.2 - 1.4" covers all of 1.4 and ends below 1.5.0.
      // A wildcard as upper end leaves the range open.
      if (high->specified == 3)
        c.upper = Inclusive(Lowest(*high));
      else if (high->specified > 0)
        c.upper = Below(high->version, high->specified);
      out.push_back(c);
      if (!high->version.PreRelease.empty()) {
        // The upper end's pre-release admits pre-releases of that version too.
        Comparison any;
        // It has no bounds and so passes for every version; the range before it still decides.
        // With "1.0.0 - 2.0.0-rc.2" this lets Check admit 2.0.0-rc.1.
        any.named = high->version;
        any.pre_release = true;
        out.push_back(any);
      }
      // Skips the dash and the upper end; the loop's own step leaves the lower end.
      i += 2;
      continue;
    }
    auto c = ParseComparison(item);
    if (!c) {
      why = fmt::format("bad comparison {}", item);
      return std::nullopt;
    }
    out.push_back(*c);
  }
  return out;
}

}  // namespace

std::string Version::String() const {
  std::string out = fmt::format("{}.{}.{}", Major, Minor, Patch);
  for (size_t i = 0; i < PreRelease.size(); ++i) out += (i ? "." : "-") + PreRelease[i];
  if (!Build.empty()) out += "+" + Build;
  return out;
}

// Unlike ParsePartial, this refuses wildcards and accepts a pre-release on a short version:
// "1.2-rc.1" reads as 1.2.0-rc.1.
Result<Version> ParseVersion(std::string_view text) {
  auto invalid = [&] { return Fail(Err::New("invalid version " + logs::Quote(text))); };
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  Version v;
  std::string_view core;
  if (s.empty() || !SplitSuffixes(s, core, v)) return invalid();
  auto parts = strings::SplitAt(core, '.');
  if (parts.size() > 3) return invalid();
  std::uint64_t* fields[] = {&v.Major, &v.Minor, &v.Patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = Number(parts[i]);
    if (!n) return invalid();
    *fields[i] = *n;
  }
  return v;
}

// Build parts are not looked at, so versions that differ only there compare as equal.
int Compare(const Version& a, const Version& b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  if (a.Patch != b.Patch) return a.Patch < b.Patch ? -1 : 1;
  // A version without a pre-release part ranks above its pre-releases.
  if (a.PreRelease.empty() || b.PreRelease.empty()) {
    if (a.PreRelease.empty() == b.PreRelease.empty()) return 0;
    return a.PreRelease.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < std::min(a.PreRelease.size(), b.PreRelease.size()); ++i) {
    if (int c = CompareIdentifiers(a.PreRelease[i], b.PreRelease[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is newer: rc.1 comes before rc.1.1.
  if (a.PreRelease.size() == b.PreRelease.size()) return 0;
  return a.PreRelease.size() < b.PreRelease.size() ? -1 : 1;
}

// An empty alternative is an error, so an empty text and "1.2 ||" both fail. One bad alternative
// fails the whole constraint.
Result<Constraints> Constraints::Parse(std::string_view text) {
  Constraints out;
  const std::string_view trimmed = strings::TrimBlanks(text);
  out.text_ = std::string(trimmed);
  size_t start = 0;
  for (;;) {
    size_t bar = trimmed.find("||", start);
    // Without a further "||", npos serves as the length and takes the rest of the text.
    std::string_view part = trimmed.substr(start, bar == std::string_view::npos ? bar : bar - start);
    std::string why;
    auto alternative = ParseAlternative(part, why);
    if (!alternative) return Fail(Err::New(fmt::format("invalid constraint {}: {}", logs::Quote(text), why)));
    out.alternatives_.push_back(std::move(*alternative));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  return out;
}

bool Constraints::Check(const Version& version) const {
  for (const auto& alternative : alternatives_) {
    bool all =
        std::all_of(alternative.begin(), alternative.end(), [&](const Comparison& c) { return Passes(c, version); });
    if (!all) continue;
    if (version.PreRelease.empty()) return true;
    // The naming comparison must stand in the same alternative whose ranges hold. ">=1.5.0-rc.1"
    // admits 1.5.0-rc.2 but not 1.6.0-rc.1, although both lie in its range.
    bool admitted = std::any_of(alternative.begin(), alternative.end(), [&](const Comparison& c) {
      return c.pre_release && c.named.Major == version.Major && c.named.Minor == version.Minor &&
             c.named.Patch == version.Patch;
    });
    if (admitted) return true;
  }
  return false;
}

}  // namespace norvanta::operations::semver
