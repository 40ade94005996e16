// Naming an input document: its identifier from the reference or from its link.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/records/file_reference.hpp"

namespace norvanta::operations {
namespace {

TEST(FileIDFromLink, LastPathElementBeforeTheFragment) {
  struct Case {
    std::string link;
    std::string want;
  };
  // The fragment goes first, so the slashes in "#k/with/slashes" do not count. Trailing separators
  // are then passed over, and the rest after the last slash or backslash is the id. A query is not
  // cut off: "/d/?q=1" gives "?q=1".
  const std::vector<Case> cases = {
      {"", ""},
      {"https://archive.example/d/AbCdEfGhIjK#key=00ff", "AbCdEfGhIjK"},
      {"https://archive.example/d/AbCdEfGhIjK/#k/with/slashes", "AbCdEfGhIjK"},
      {"https://archive.example/d/AbCdEfGhIjK//", "AbCdEfGhIjK"},
      {"C:\\docs\\AbCdEfGhIjK\\", "AbCdEfGhIjK"},
      {"https://archive.example/d\\Mixed", "Mixed"},
      {"plain-id", "plain-id"},
      {"https://archive.example/d/?q=1", "?q=1"},
      {"#only-fragment", ""},
      {"///", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileIDFromLink(c.link), c.want) << c.link;
}

TEST(FileReference, GivenIdWinsAndDerivedIdIsKept) {
  FileReference given{"explicit", "https://archive.example/d/Other#k", nullptr};
  EXPECT_EQ(given.GetID(), "explicit");

  FileReference linked{"", "https://archive.example/d/AbCdEfGhIjK#key=00ff", nullptr};
  EXPECT_EQ(linked.GetID(), "AbCdEfGhIjK");
  // GetID writes the derived id back into the reference. From then on it counts as given, so the
  // changed link below no longer alters it.
  EXPECT_EQ(linked.ID, "AbCdEfGhIjK");
  linked.URL = "https://archive.example/d/Changed#k";
  EXPECT_EQ(linked.GetID(), "AbCdEfGhIjK");

  // With neither id nor link the result is empty text, not an error, so callers have to check for
  // it.
  FileReference none;
  EXPECT_EQ(none.GetID(), "");
  EXPECT_FALSE(none.HasURL());
  EXPECT_FALSE(none.HaveDocument());

  FileReference with_content;
  with_content.Document = std::make_shared<std::istringstream>("%PDF-1.7");
  EXPECT_TRUE(with_content.HaveDocument());
  EXPECT_TRUE(linked.HasURL());
  // The link itself is not frozen: GetURL returns the new one while the id still comes from the
  // old one.
  EXPECT_EQ(linked.GetURL(), "https://archive.example/d/Changed#k");
}

}  // namespace
}  // namespace norvanta::operations
