#include <gtest/gtest.h>

#include "platform/json/compact.hpp"
#include "platform/json/decode.hpp"

using namespace norvanta::json;
using ojson = nlohmann::ordered_json;

namespace {

TEST(Decode, StrictWantsExactlyOneValue) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"( {"a":1} )", true},  {"\n[1,2]\r\n", true}, {"7", true},
      {R"({"a":1} x)", false}, {"[1] [2]", false},    {"", false},
      {"  ", false},           {"{", false},          {"123abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.body).has_value(), c.ok) << c.body;
  }
  EXPECT_EQ(Decode("").error().Text(), "unexpected end of JSON input");
}

// A text the parser refuses is described in the program's own words: where, while reading what,
// what came and what was expected; never with the text itself, which may hold a credential.
TEST(Decode, RefusedTextsAreDescribedWithoutTheirContent) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({secret-key})",
       "invalid JSON: syntax error at byte 2 while parsing object key: invalid literal; expected "
       "string literal"},
      {R"({"a":1,})",
       "invalid JSON: syntax error at byte 8 while parsing object key: unexpected '}'; expected string "
       "literal"},
      {R"(["secret)",
       "invalid JSON: syntax error at byte 9 while parsing value: invalid string: missing closing quote"},
      {"[1 2]", "invalid JSON: syntax error at byte 4 while parsing array: unexpected number literal; expected ']'"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().Text(), c.want) << c.body;
    EXPECT_EQ(got.error().Text().find("secret"), std::string::npos);
    auto compacted = Compact(c.body);
    ASSERT_FALSE(compacted) << c.body;
    EXPECT_EQ(compacted.error().Text(), c.want) << c.body;
  }
}

TEST(Decode, FirstValueIgnoresWhatFollows) {
  struct Case {
    const char* body;
    ojson want;
  } cases[] = {
      {R"({"a":1} trailing garbage)", ojson{{"a", 1}}},    {"[1] [2]", ojson{1}}, {"  \"s\"\n{", "s"}, {"true,", true},
      {R"({"b":2,"a":1}{"x")", ojson{{"b", 2}, {"a", 1}}},
  };
  for (const auto& c : cases) {
    auto got = DecodeFirst(c.body);
    ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().Text();
    EXPECT_EQ(got->dump(), c.want.dump()) << c.body;
  }
}

TEST(Decode, FirstValueStillFailsOnEmptyOrBrokenValue) {
  for (const char* body : {"", " \n", "{\"a\":", "{\"a\" 1}", "nul"}) {
    EXPECT_FALSE(DecodeFirst(body).has_value()) << body;
  }
}

// One rule for every reader: the exact name, else the last of the members whose names differ
// from it only by case (in the order the object holds them).
TEST(FindMember, ExactMatchFirstThenLastFoldedMatch) {
  const char* text = R"({"NAME":1,"Name":2,"name":3,"Other":4,"OTHER":5,"nAME":6})";
  struct Case {
    const char* key;
    int ordered;  // in document order; 0: not found
    int sorted;   // in byte order of the names
  } cases[] = {{"name", 3, 3}, {"Name", 2, 2}, {"NAme", 6, 3}, {"other", 5, 4}, {"Othe", 0, 0}, {"others", 0, 0}};
  const ojson ordered = ojson::parse(text);
  const nlohmann::json sorted = nlohmann::json::parse(text);
  for (const auto& c : cases) {
    const ojson* in_order = FindMember(ordered, c.key);
    const nlohmann::json* by_name = FindMember(sorted, c.key);
    if (c.ordered == 0) {
      EXPECT_EQ(in_order, nullptr) << c.key;
      EXPECT_EQ(by_name, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(in_order, nullptr) << c.key;
    ASSERT_NE(by_name, nullptr) << c.key;
    EXPECT_EQ(in_order->get<int>(), c.ordered) << c.key;
    EXPECT_EQ(by_name->get<int>(), c.sorted) << c.key;
  }
  EXPECT_EQ(FindMember(ojson::array({1}), "a"), nullptr);
  EXPECT_EQ(FindMember(ojson("name"), "name"), nullptr);
}

// Compaction drops only insignificant white space, keeps every token as written, and refuses
// what the decoder refuses, nesting past its bound included, before any recursive parse.
TEST(JsonCompact, KeepsTokensAndRefusesWhatIsNoJson) {
  EXPECT_EQ(Compact(" { \"a\" : [ 1.50 , 1e2 ] ,\n\t\"b\" : \" x \\\" \\u00e9 \" } ").value_or("?"),
            R"({"a":[1.50,1e2],"b":" x \" \u00e9 "})");
  EXPECT_FALSE(Compact("{\"a\":"));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto refused = Compact(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "exceeded max depth");
}

}  // namespace

TEST(Decode, RefusesValuesNestedTooDeep) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string ok = std::string(1000, '[') + std::string(1000, ']');
  // Brackets inside strings don't count.
  const std::string quoted = "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]";
  for (auto decode : {&norvanta::json::Decode, &norvanta::json::DecodeFirst}) {
    auto refused = decode(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "invalid JSON: exceeded max depth");
    EXPECT_TRUE(decode(ok));
    auto text = decode(quoted);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ((*text)[0].get<std::string>().size(), 10001u);
  }
}
