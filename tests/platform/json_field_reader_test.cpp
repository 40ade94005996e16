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
  return s ? "" : s.error().Text();
}

TEST(FieldReader, ErrorTextsFollowTheOptions) {
  struct Case {
    ojson value;
    std::string path;
    bool plain;
    std::string want;
  } cases[] = {
      {ojson("x"), "", false, "json: cannot unmarshal string into value of type Row"},
      {ojson("x"), "", true, "cannot unmarshal string into value of type Row"},
      {ojson(1), "Top.row", true, "cannot unmarshal number into field Top.row of type Row"},
      {ojson{{"NAME", 5}}, "", false, "json: cannot unmarshal number into field Row.name of type string"},
      {ojson{{"name", 5}}, "Top.row", true, "cannot unmarshal number into field Top.row.name of type string"},
      {ojson{{"labels", 1}}, "", false,
       "json: cannot unmarshal number into field Row.labels of type map[string]string"},
      {ojson{{"labels", 1}}, "", true, "cannot unmarshal number into field Row.labels of type map"},
      {ojson{{"count", 1.5}}, "", false, "json: cannot unmarshal number into field Row.count of type int64"},
      // Beyond the range of int64: refused instead of wrapping around.
      {ojson::parse(R"({"count":18446744073709551615})"), "", false,
       "json: cannot unmarshal number into field Row.count of type int64"},
      {ojson{{"count", -3}, {"name", "a"}}, "", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(c.value, c.path, c.plain ? json::kPlainRecordOptions : json::kServiceRecordOptions), c.want)
        << c.value.dump();
  }
}

TEST(FieldReader, NullEmptiesListsAndMapsOnlyWhenReplacing) {
  auto v = ojson::parse(R"({"Values":null,"labels":null,"name":null,"count":null})");
  for (bool plain : {false, true}) {
    Row row{"kept", 7, {1, 2}, {{"a", "b"}}};
    ASSERT_TRUE(Read(v, row, "", plain ? json::kPlainRecordOptions : json::kServiceRecordOptions));
    EXPECT_EQ(row.name, "kept");
    EXPECT_EQ(row.count, 7);
    EXPECT_EQ(row.values.empty(), plain);
    EXPECT_EQ(row.labels.empty(), plain);
  }
  // A map member adds to the map unless the options replace it.
  auto more = ojson::parse(R"({"labels":{"c":"d","e":null}})");
  Row merged{"", 0, {}, {{"a", "b"}}};
  ASSERT_TRUE(Read(more, merged, "", json::kServiceRecordOptions));
  EXPECT_EQ(merged.labels, (std::map<std::string, std::string>{{"a", "b"}, {"c", "d"}, {"e", ""}}));
  Row replaced{"", 0, {}, {{"a", "b"}}};
  ASSERT_TRUE(Read(more, replaced, "", json::kPlainRecordOptions));
  EXPECT_EQ(replaced.labels, (std::map<std::string, std::string>{{"c", "d"}, {"e", ""}}));
}

}  // namespace
