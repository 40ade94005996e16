#pragma once
// Semantic versions and version constraints, as the service's client-version policy writes
// them.
//
// A version is major.minor.patch with an optional leading "v", missing minor or patch read as
// 0, and optional pre-release ("-rc.1") and build ("+abc") parts; versions are ordered by the
// semantic-versioning rules (the build part does not count).
//
// A constraint is one or more alternatives joined by "||"; an alternative is one or more
// comparisons that must all hold, separated by a comma or blanks. A comparison is an operator
// (=, !=, <, <=, >, >=, ~, ^; none means =) and a version in which x, X or * (or a missing
// part) stands for any number: "1.2.x", ">= 1.2, < 2", "~1.4", "^0.3.1", "1.2 - 1.4.5",
// "<1.10.0 || =2.0.0-rc.1". A partial version covers every version it names: "=1.2" is
// ">=1.2.0 <1.3.0", "<=1.2" is "<1.3.0", ">1.2" is ">=1.3.0". "~1.2.3" allows patch updates
// (<1.3.0); "^1.2.3" allows updates that keep the first non-zero part (<2.0.0, and
// "^0.2.3" <0.3.0). In "A - B" B's missing parts are wildcards.
//
// A version with a pre-release part satisfies an alternative only when one of its comparisons
// names a pre-release of the same major.minor.patch, so "<2.0.0" does not admit "1.5.0-rc.1".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::operations::semver {

struct Version {
  std::uint64_t Major = 0;
  std::uint64_t Minor = 0;
  std::uint64_t Patch = 0;
  std::vector<std::string> PreRelease;  // the dot-separated identifiers after "-"
  std::string Build;                    // after "+"

  // "1.2.3", "1.2.3-rc.1", "1.2.3+build".
  std::string String() const;
};

// Failures read `invalid version "..."`.
Result<Version> ParseVersion(std::string_view text);

// <0, 0, >0 as a is older than, equal to or newer than b.
int Compare(const Version& a, const Version& b);

class Constraints {
 public:
  // Failures read `invalid constraint "...": <reason>`.
  static Result<Constraints> Parse(std::string_view text);

  bool Check(const Version& version) const;
  // The constraint as it was given, blanks at the ends removed.
  std::string String() const { return text_; }

  struct Bound {
    bool set = false;
    bool inclusive = false;
    Version version;
  };
  struct Comparison {
    Bound lower, upper;
    bool negate = false;       // "!=": outside the range
    bool never = false;        // no version (">*")
    bool pre_release = false;  // the comparison's version names a pre-release
    Version named;             // the version as written, zeros for wildcards
  };

 private:
  std::string text_;
  std::vector<std::vector<Comparison>> alternatives_;
};

}  // namespace norvanta::operations::semver
