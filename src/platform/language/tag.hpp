#pragma once
// BCP 47 language tags (the platform's language-tag facility, written here without ICU).
// ParseTag accepts well-formed tags (RFC 5646: language, extended language, script, region,
// variants, extensions, private use, and the grandfathered tags), with "_" accepted as a
// separator and any letter case, checks language, script and region subtags against ISO 639,
// ISO 15924 and ISO 3166 (with the reserved private-use ranges), and canonicalises:
//  - case: language lower, script title case ("Hans"), region upper, the rest lower;
//  - deprecated and legacy forms replaced by their preferred ones: "iw"->"he", "in"->"id",
//    "ji"->"yi", "jw"->"jv", "mo"->"ro", 3-letter codes with a 2-letter equivalent ("eng"->"en",
//    "ger"->"de"), an extended language replaces its prefix ("zh-yue"->"yue"), regions
//    "BU"->"MM", "DD"->"DE", "FX"->"FR", "TP"->"TL", "YD"->"YE", "ZR"->"CD", "CS"/"YU"->"RS",
//    numeric country codes to their letters ("840"->"US"), grandfathered tags to their
//    preferred values ("i-klingon"->"tlh", "en-GB-oed"->"en-GB-oxendict");
//  - extensions ordered by their singleton.
// Failures: "language: tag is not well-formed" or
// `language: subtag "xx" is well-formed but unknown`.
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::language {

class Tag {
 public:
  // The undetermined tag (no language).
  Tag() = default;

  // "" for the undetermined tag ("und" alone), else the canonical text ("en-US", "zh-Hant-TW").
  std::string String() const;
  bool IsUndetermined() const { return canonical_.empty() || canonical_ == "und"; }

  // Subtags of the canonical form ("" when absent; Language is "und" for the undetermined tag
  // and "" for a private-use-only tag).
  const std::string& Language() const { return language_; }
  const std::string& Script() const { return script_; }
  const std::string& Region() const { return region_; }

  bool operator==(const Tag& other) const { return canonical_ == other.canonical_; }

 private:
  friend Result<Tag> ParseTag(std::string_view text);
  std::string canonical_;
  std::string language_ = "und";
  std::string script_;
  std::string region_;
};

Result<Tag> ParseTag(std::string_view text);

}  // namespace norvanta::language
