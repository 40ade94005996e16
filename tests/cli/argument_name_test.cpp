// Names derived from command arguments: no query or fragment of a link (where keys and tokens
// travel) ever becomes part of a name.
#include <gtest/gtest.h>

#include "cli/argument_name.hpp"

namespace norvanta::cli {
namespace {

TEST(ArgumentName, FileNameIsTheTextAfterTheLastSlash) {
  struct Case {
    std::string argument, name;
  } cases[] = {
      {"contract.pdf", "contract.pdf"},
      {"dir/sub/contract.pdf", "contract.pdf"},
      {"-", "-"},
      {"dir/", ""},
      {"a\\b.pdf", "a\\b.pdf"},
      {"https://files.example/x/contract.pdf?token=t#key=k", "contract.pdf"},
      {"https://files.example/x/contract.pdf#key=k/other", "contract.pdf"},
      {"name?with#marks.pdf", "name?with#marks.pdf"},  // a local file keeps its whole name
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentFileName(c.argument), c.name) << c.argument;
}

TEST(ArgumentName, LastElementDropsTrailingSlashes) {
  struct Case {
    std::string argument, element;
  } cases[] = {
      {"a/one.pdf", "one.pdf"},
      {"b/two/", "two"},
      {"", "."},
      {"///", "/"},
      {"a/..", ".."},
      {"https://files.example/r/report.pdf?x=1#key=SECRET", "report.pdf"},
      {"a\\b", "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentLastElement(c.argument), c.element) << c.argument;
}

TEST(ArgumentName, JoinCleanResolvesDotsAndRepeatedSlashes) {
  struct Case {
    std::string dir, element, path;
  } cases[] = {
      {"out", "one.pdf", "out/one.pdf"},
      {"out/", "one.pdf", "out/one.pdf"},
      {"./out//x", "a.pdf", "out/x/a.pdf"},
      {"/tmp/out", "a.pdf", "/tmp/out/a.pdf"},
      {"out", "..", "."},
      {"../out", "a.pdf", "../out/a.pdf"},
      {"/", "..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinClean(c.dir, c.element), c.path) << c.dir << " + " << c.element;
}

}  // namespace
}  // namespace norvanta::cli
