// Semantic versions and constraints. The input is "version\nother version\nconstraint". A
// version reads back from its text; the order is a total order; a version satisfies "=v" and
// ">=v" but not "!=v", "<v" or ">v".
#include "operations/service/semver.hpp"
#include "fuzz_support.hpp"

namespace {

// Reduces a comparison to -1, 0 or 1, so that two results can be compared by direction and not by
// size: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using namespace norvanta::operations::semver;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  auto a = ParseVersion(fields[0]);
  auto b = ParseVersion(fields[1]);
  auto constraint = Constraints::Parse(fields[2]);
  // A fuzzed constraint has no known right answer, so its verdicts are dropped; the checks need
  // only run to their end.
  if (constraint) {
    if (a) (void)constraint->Check(*a);
    if (b) (void)constraint->Check(*b);
  }
  if (!a) return 0;
  const std::string text = a->String();
  auto again = ParseVersion(text);
  // Build metadata has no part in semantic version precedence, so an equal comparison would not
  // show it lost. It is compared on its own, as is the pre-release.
  fuzz::Require(again && Compare(*again, *a) == 0 && again->PreRelease == a->PreRelease && again->Build == a->Build &&
                    again->String() == text,
                "a version reads back from its text", text);
  fuzz::Require(Compare(*a, *a) == 0, "a version equals itself", text);
  if (b) {
    fuzz::Require(Sign(Compare(*a, *b)) == -Sign(Compare(*b, *a)), "comparing is antisymmetric",
                  text + " " + b->String());
  }
  // The operators that hold are those whose range includes the version they are written with; "~"
  // and "^" both start at it.
  for (const auto& [op, holds] : {std::pair{"=", true},
                                  {">=", true},
                                  {"<=", true},
                                  {"!=", false},
                                  {"<", false},
                                  {">", false},
                                  {"~", true},
                                  {"^", true}}) {
    const std::string written = op + text;
    auto exact = Constraints::Parse(written);
    fuzz::Require(exact.has_value(), "a version makes a constraint", written);
    fuzz::Require(exact->Check(*a) == holds, "a version's own constraint decides it", written);
  }
  return 0;
}
