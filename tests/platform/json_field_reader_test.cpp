/*
 * Pins down how FieldReader fills a record from a JSON object, and how the two option sets change
 * its error texts and its handling of null. Both tests go through one Read helper, which reads
 * four fields of different kinds and reports the outcome through Done. The first test compares
 * whole error texts; the second looks at what an already filled Row holds after a successful read.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/json/field_reader.hpp"

using namespace norvanta;
using ojson = nlohmann::ordered_json;

namespace {

struct Row {
  std::string name;
  std::int64_t count = 0;
  std::vector<double> values;
  std::map<std::string, std::string> labels;
};

Status Read(const ojson& v, Row& out, const std::string& path, const json::FieldReaderOptions& options) {
  // The field calls are not checked one by one; a failure in any of them surfaces only in the
  // Status from Done, so that must be returned.
  json::FieldReader r(v, "Row", path, options);
  r.Text("name", out.name);
  r.Int("count", out.count);
  r.Floats("values", out.values);
  r.TextMap("labels", out.labels);
  return r.Done();
}

std::string ErrorText(const ojson& v, const std::string& path, const json::FieldReaderOptions& options) {
  Row row;
  auto s = Read(v, row, path, options);
  // An empty text stands for success, which the table's last row expects.
  return s ? "" : s.error().Text();
}

TEST(FieldReader, ErrorTextsFollowTheOptions) {
  // An empty path falls back to the type name, while a given path replaces it, as in
  // "Top.row.name". The plain options drop the "json: " prefix. Members are reported by the name
  // the reader asked for, so NAME shows up as Row.name, and a bad list or map element is reported
  // under its field, without index or key.
  struct Case {
    ojson value;
    std::string path;
    bool plain;
    std::string want;
  } cases[] = {
      {ojson("x"), "", false, "json: Row: expected an object, got a text"},
      {ojson("x"), "", true, "Row: expected an object, got a text"},
      {ojson(1), "Top.row", true, "Top.row: expected an object (Row), got the number 1"},
      {ojson{{"NAME", 5}}, "", false, "json: Row.name: expected a text, got the number 5"},
      {ojson{{"name", 5}}, "Top.row", true, "Top.row.name: expected a text, got the number 5"},
      {ojson{{"labels", 1}}, "", false, "json: Row.labels: expected an object of texts, got the number 1"},
      {ojson{{"labels", {{"a", true}}}}, "", true, "Row.labels: expected a text, got true"},
      {ojson{{"count", 1.5}}, "", false, "json: Row.count: expected a whole number, got the number 1.5"},
      // Beyond the range of int64: refused instead of wrapping around.
      {ojson::parse(R"({"count":18446744073709551615})"), "", false,
       "json: Row.count: expected a whole number, got the number 18446744073709551615"},
      // A text's content is never shown: it may be a credential.
      {ojson{{"values", {"secret"}}}, "", false, "json: Row.values: expected a number, got a text"},
      {ojson{{"count", -3}, {"name", "a"}}, "", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(c.value, c.path, c.plain ? json::kPlainRecordOptions : json::kServiceRecordOptions), c.want)
        << c.value.dump();
  }
}

TEST(FieldReader, NullEmptiesListsAndMapsOnlyWhenReplacing) {
  // "Values" also has to match the field "values" despite its case, or the list would not be
  // emptied under the plain options.
  auto v = ojson::parse(R"({"Values":null,"labels":null,"name":null,"count":null})");
  for (bool plain : {false, true}) {
    Row row{"kept", 7, {1, 2}, {{"a", "b"}}};
    ASSERT_TRUE(Read(v, row, "", plain ? json::kPlainRecordOptions : json::kServiceRecordOptions));
    // A null text or number is accepted and leaves the old value in place, whichever options are
    // used.
    EXPECT_EQ(row.name, "kept");
    EXPECT_EQ(row.count, 7);
    EXPECT_EQ(row.values.empty(), plain);
    EXPECT_EQ(row.labels.empty(), plain);
  }
  // A map member adds to the map unless the options replace it.
  auto more = ojson::parse(R"({"labels":{"c":"d","e":null}})");
  Row merged{"", 0, {}, {{"a", "b"}}};
  ASSERT_TRUE(Read(more, merged, "", json::kServiceRecordOptions));
  // A null inside the map is not skipped: "e" becomes an entry with an empty text.
  EXPECT_EQ(merged.labels, (std::map<std::string, std::string>{{"a", "b"}, {"c", "d"}, {"e", ""}}));
  Row replaced{"", 0, {}, {{"a", "b"}}};
  ASSERT_TRUE(Read(more, replaced, "", json::kPlainRecordOptions));
  EXPECT_EQ(replaced.labels, (std::map<std::string, std::string>{{"c", "d"}, {"e", ""}}));
}

}  // namespace
