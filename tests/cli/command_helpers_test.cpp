// The helpers of the command bodies: names derived from input words, list flags and finding
// the commands an area adds its bodies to.
#include <gtest/gtest.h>

#include "cli/command/flag.hpp"
#include "cli/commands/command_lookup.hpp"
#include "cli/commands/input_name.hpp"

namespace norvanta::cli {
namespace {

// A link is cut at its query or fragment before the last separator is sought, so the slashes in
// "#key/with/slash" cannot supply the name and the result is "x.pdf".
TEST(InputName, LinksLoseTheirKeyAndTokenBeforeTheNameIsTaken) {
  struct Case {
    const char* word;
    // For "dir/a.pdf/", Dropped gives "a.pdf", while Kept gives an empty name because nothing
    // follows the last slash.
    TrailingSeparators trailing;
    const char* name;
  };
  const Case cases[] = {
      {"", TrailingSeparators::Dropped, ""},
      {"contract.pdf", TrailingSeparators::Dropped, "contract.pdf"},
      {"dir/sub\\a.pdf", TrailingSeparators::Dropped, "a.pdf"},
      {"dir/a.pdf/", TrailingSeparators::Dropped, "a.pdf"},
      {"dir/a.pdf/", TrailingSeparators::Kept, ""},
      {"https://da.example/AbCdEfGhIjK#secret-key", TrailingSeparators::Dropped, "AbCdEfGhIjK"},
      {"https://da.example/files/x.pdf?signerToken=tok#key/with/slash", TrailingSeparators::Kept, "x.pdf"},
      {"https://da.example/files/x.pdf?a=b/c", TrailingSeparators::Dropped, "x.pdf"},
      {"odd\x01name.pdf", TrailingSeparators::Dropped, "oddname.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(InputName(c.word, c.trailing), c.name) << c.word;
}

TEST(StringSliceFlag, CommaSeparatedValuesAccumulateAndReplaceTheDefault) {
  std::vector<std::string> values;
  FlagSet flags;
  Flag& flag = flags.StringSlice(&values, "attachment", 0, {"default"}, "help");
  EXPECT_EQ(values, std::vector<std::string>{"default"});
  // The first Set replaces the default; the next one appends, which leaves three values.
  ASSERT_TRUE(flag.value->Set("a.pdf,b.pdf"));
  // Quotes keep a comma inside one value.
  ASSERT_TRUE(flag.value->Set("\"c,d.pdf\""));
  EXPECT_EQ(values, (std::vector<std::string>{"a.pdf", "b.pdf", "c,d.pdf"}));
  EXPECT_FALSE(flag.value->Set("\"open"));
  flag.value->Reset();
  EXPECT_EQ(values, std::vector<std::string>{"default"});
  // Reset also makes the next Set replace again, so empty text leaves an empty list, not the
  // default.
  ASSERT_TRUE(flag.value->Set(""));
  EXPECT_TRUE(values.empty());
}

TEST(CommandLookup, FindsNestedCommandsAndNamesTheFirstMissingOneWithoutTouchingTheTree) {
  Command root;
  auto group = std::make_unique<Command>();
  group->Use = "qes";
  auto check = std::make_unique<Command>();
  // Lookup matches "check" alone; the argument placeholder in Use takes no part.
  check->Use = "check <number>";
  Command& check_ref = group->AddCommand(std::move(check));
  root.AddCommand(std::move(group));

  CommandLookup find(root);
  EXPECT_EQ(&find("qes check"), &check_ref);
  EXPECT_TRUE(find.Status());
  // A failed lookup still returns a writable command, so callers can fill it in and check Status
  // once at the end.
  Command& missing = find("qes other");
  missing.Use = "other";
  (void)find("gone");
  EXPECT_NE(&missing, &check_ref);
  ASSERT_FALSE(find.Status());
  // The first miss is kept: the later failure for "gone" does not overwrite it.
  EXPECT_EQ(find.Status().error().Text(), "command tree: no qes other command");
  // The missing command was given to no tree.
  EXPECT_EQ(root.Commands().front()->Commands().size(), 1u);
}

}  // namespace
}  // namespace norvanta::cli
