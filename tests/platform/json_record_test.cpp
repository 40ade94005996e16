/*
 * Checks that records declared as tables of fields keep an empty list apart from a null one. Most
 * checks send a text through Read into a fresh record, then through Write and Encode, and compare
 * the result. The rest build or reread a record directly to show when a list counts as given.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"

using namespace norvanta;
using ojson = nlohmann::ordered_json;

namespace {

struct Tagged {
  std::string Name;
  json::List<std::string> Tags;
  json::List<double> Box;
};

// Declared ahead because the definitions need kTagged, which comes further down.
Status FromJson(const ojson& v, Tagged& out);
ojson ToJson(const Tagged& v);

struct Sheet {
  json::List<Tagged> Rows;
  json::List<Tagged> Extra;
};

constexpr auto kTagged = json::Describe("Tagged", json::Field(&Tagged::Name, "name", json::kOmitEmpty),
                                        json::Field(&Tagged::Tags, "tags"), json::Field(&Tagged::Box, "box"));
// Leaves Name out, so this description neither reads nor writes it, and uses the options that
// replace what a record held.
constexpr auto kStoredTagged = json::Describe("Tagged", json::kPlainRecordOptions, json::Field(&Tagged::Tags, "tags"),
                                              json::Field(&Tagged::Box, "box"));
constexpr auto kSheet =
    json::Describe("Sheet", json::Field(&Sheet::Rows, "rows"), json::Field(&Sheet::Extra, "extra", json::kOmitEmpty));

Status FromJson(const ojson& v, Tagged& out) { return json::Read(v, out, kTagged); }
ojson ToJson(const Tagged& v) { return json::Write(v, kTagged); }

// T can't be deduced from the arguments and must be named by the caller; Fields is deduced.
template <class T, class Fields>
std::string RoundTrip(const std::string& text, const Fields& fields) {
  // Starts fresh, so a member missing from the text leaves its list null.
  T record;
  auto read = json::Read(ojson::parse(text), record, fields);
  EXPECT_TRUE(read) << text << ": " << read.error().Text();
  return json::Encode(json::Write(record, fields)).value();
}

// An empty list that was sent stays [], an absent or null one is null: lists of texts, of
// numbers and of records, with either reader's options.
TEST(JsonRecord, ListsKeepEmptyApartFromAbsent) {
  struct Case {
    const char* in;
    const char* out;
  } rows[] = {
      {R"({"tags":[],"box":[]})", R"({"tags":[],"box":[]})"},
      {R"({"tags":null})", R"({"tags":null,"box":null})"},
      {R"({})", R"({"tags":null,"box":null})"},
      {R"({"TAGS":["a"],"box":[0,1.5]})", R"({"tags":["a"],"box":[0,1.5]})"},
  };
  for (const auto& c : rows) {
    EXPECT_EQ(RoundTrip<Tagged>(c.in, kTagged), c.out) << c.in;
    // Both descriptions must give the same text: no row sends a name, and kTagged omits it while
    // empty.
    EXPECT_EQ(RoundTrip<Tagged>(c.in, kStoredTagged), c.out) << c.in;
  }
  // "extra" was sent as [] but is still dropped, since kOmitEmpty goes by emptiness; "rows" lacks
  // that flag and stays.
  EXPECT_EQ(RoundTrip<Sheet>(R"({"rows":[],"extra":[]})", kSheet), R"({"rows":[]})");
  EXPECT_EQ(RoundTrip<Sheet>(R"({"rows":null})", kSheet), R"({"rows":null})");
  EXPECT_EQ(RoundTrip<Sheet>(R"({"rows":[{"tags":[]}]})", kSheet), R"({"rows":[{"tags":[],"box":null}]})");

  // Lists built in code are null while empty, unless marked given.
  Tagged built;
  EXPECT_EQ(json::Write(built, kTagged).dump(), R"({"tags":null,"box":null})");
  // Assigning an empty vector does not mark the list as given, so it is still written as null;
  // SetGiven is what turns it into [].
  built.Tags = std::vector<std::string>{};
  built.Box.SetGiven();
  EXPECT_EQ(json::Write(built, kTagged).dump(), R"({"tags":null,"box":[]})");

  // A reader that replaces what a record held makes a list null again on null.
  Tagged held;
  // Both reads use the same record: the first marks Box as given, and the second must undo that.
  ASSERT_TRUE(json::Read(ojson::parse(R"({"box":[]})"), held, kStoredTagged));
  ASSERT_TRUE(json::Read(ojson::parse(R"({"box":null})"), held, kStoredTagged));
  EXPECT_TRUE(held.Box.IsNull());
}

}  // namespace
