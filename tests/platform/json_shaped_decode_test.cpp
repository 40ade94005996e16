// An answer decoded into what its records read: it reads exactly as the whole value does, while
// members no record reads are never held, and what decoding holds counts against the request's
// room for documents.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/api/account.hpp"
#include "platform/json/body.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/syntax_error.hpp"
#include "platform/json/text_scan.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/result/result.hpp"

using namespace norvanta;
using ojson = nlohmann::ordered_json;

namespace {

// The whole first value as nlohmann's own parser reads it from a stream, nesting bounded
// beforehand: how answers were read before they were decoded into their shape.
Result<ojson> WholeFirstValue(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return Fail("EOF");
  if (json::NestsDeeperThan(body, json::kMaxNesting)) return Fail("invalid JSON: exceeded max depth");
  std::istringstream in(body);
  ojson value;
  try {
    in >> value;
  } catch (const ojson::exception& e) {
    return Fail(json::SyntaxErrorText(e));
  }
  return value;
}

// A record, or its error, in one text to compare.
template <class T>
std::string Outcome(const Result<T>& read) {
  if (!read) return "error: " + read.error().Text();
  if constexpr (requires { ToJson(*read); }) {
    return json::Encode(ToJson(*read)).value();
  } else {
    ojson list = ojson::array();
    for (const auto& item : *read) list.push_back(ToJson(item));
    return json::Encode(list).value();
  }
}

template <class T>
Result<T> WholeRecord(const std::string& body) {
  auto v = WholeFirstValue(body);
  if (!v) return Fail(v.error());
  T out{};
  if (auto s = FromJson(*v, out); !s) return Fail(s.error());
  return out;
}

template <class T>
Result<std::vector<T>> WholeList(const std::string& body, std::string_view type) {
  auto v = WholeFirstValue(body);
  if (!v) return Fail(v.error());
  std::vector<T> out;
  if (auto s = json::DecodeList(*v, out, type); !s) return Fail(s.error());
  return out;
}

const std::string kDeep = std::string(1001, '[') + std::string(1001, ']');

// Every reading of an answer, its errors included, is the whole value's: unknown members of every
// kind, names that differ by case or come twice, values of the wrong kind where texts, lists,
// records and maps are wanted, a feature map kept whole, what follows the first value, and
// syntax errors or deep nesting inside members no record reads.
TEST(ShapedDecode, AnAnswerReadsAsItsWholeValueDoes) {
  const std::string users[] = {
      R"({"email":"a@example.com","junk":["",{"x":[1,{"y":null}]},3],"name":"N","extra":{"deep":[[[]]]}})",
      R"({"EMAIL":"x","Email":"y","email":"z","eMail":"w"})",
      R"({"Email":"y","EMAIL":"x","first_NAME":"f"})",
      R"({"email":"a","email":null,"name":null,"name":"b"})",
      R"({"email":["x"]})",
      R"({"email":{"a":"b"}})",
      R"({"permissions":{"a":1}})",
      R"({"permissions":"x"})",
      R"({"permissions":["a",null,3]})",
      R"({"permissions":[]})",
      R"({"organizations":[{"id":"o","junk":[1]},null,{"quota":7}]})",
      R"({"organizations":[["x"]]})",
      R"({"organizations":["text"]})",
      R"({"organizations":[5]})",
      R"({"organizations":{"id":"o"}})",
      R"({"theme":"dark"})",
      R"({"theme":[1]})",
      R"({"theme":{"name":"t","x":{"y":1}}})",
      R"({"quota":1.5})",
      R"({"quota":{"a":1}})",
      R"({"quota":0,"disabled":"yes"})",
      R"({"features":{"esigning":{"can_sign":true},"b":[1,{"c":"d"}],"Esigning":2}})",
      R"({"features":[1,2]})",
      R"({"features":"x"})",
      R"({"identities":[{"uid":"i","nope":{}}],"id":12})",
      R"({"id":"12"})",
      "[]",
      R"("text")",
      "5",
      "null",
      "true",
      R"([{"email":"x"}])",
      R"({"email":"a"} trailing)",
      R"({"email":"a"}{)",
      R"({"junk":[1,2,})",
      R"({"junk":{"a" 1},"email":"x"})",
      "{\"email\":\"a\",\"junk\":\"\x01\"}",
      "{\"junk\":\"\xff\",\"email\":\"a\"}",
      R"({"junk":)" + kDeep + "}",
      R"({"junk":)" + std::string(999, '[') + std::string(999, ']') + R"(,"email":"a"})",
      R"({"junk":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"email":"a"})",
      R"({"junk":["a",{"b":[true,false,null,-0.5,12]}],"email" 1})",
      R"({"junk":"x",,"email":"a"})",
      R"({"junk":"x".5})",
      R"({"junk":"x"5})",
      R"({"junk":"x"e5})",
      R"({"junk":1e999})",
      R"({"junk":1E2,"email":"a"})",
      R"({"junk":)" + std::string(400, '9') + R"(,"email":"a"})",
      R"({"junk":)" + std::string(300, '9') + R"(.5,"email":"a"})",
      R"({"junk":-,"email":"a"})",
      R"({"junk":01,"email":"a"})",
      R"({"junk":"\u00e9\ud83d\ude00","email":"a"})",
      R"({"junk":"\ud83d","email":"a"})",
      R"({"junk":"\x","email":"a"})",
      R"({"junk":"tab\there\n","email":"a"})",
      "{\"junk\":\"tab\there\",\"email\":\"a\"}",
      R"({"junk":tru,"email":"a"})",
      R"({"junk":nullx,"email":"a"})",
      R"({"junk":{"a":1,},"email":"a"})",
      R"({"junk":{"a" 1},"email":"a"})",
      R"({"junk":{1:2},"email":"a"})",
      R"({"junk" : [ 1 , 2 ] , "email" : "a" , "other":{} })",
      R"({"junk":[1,2])",
      R"({"junk":"é ü","email":"a"})",
      "{\"junk\":\"\xc3\x28\",\"email\":\"a\"}",
      R"({"junk":[],"email":"a"}  {"junk":})",
      R"({"junk":[1,2])",
      R"({"junk":"x")",
      R"({"theme":[1,{"a":[2]}],"email":"a","organizations":{"x":[1]}})",
      R"({"theme":[1,{"a":[2]},],"email":"a"})",
      R"({"theme":{"name":"t"},"identities":{"a":1}} x)",
      R"({"email":"a","theme":[)" + std::string(1000, '[') + std::string(1000, ']') + "]}",
      "",
      " \n",
      R"({"email":)",
  };
  for (const std::string& body : users) {
    EXPECT_EQ(Outcome(json::DecodeRecord<api::User>(body)), Outcome(WholeRecord<api::User>(body))) << body;
  }
}

// A list is read item by item as it arrives, and reads as the whole list does: every item is
// read and the first failure kept; a value that is no list is named as the service's clients
// name it.
TEST(ShapedDecode, AListReadsAsTheWholeListDoes) {
  const std::string lists[] = {
      R"([{"uid":"a","x":[1]},{"uid":5},null,[1],"t",{"uid":"b"}])",
      R"([{"UID":"a","Uid":"b"},{}])",
      R"({"uid":"a"})",
      R"({"uid":"a",})",
      R"([{"uid":"a"},[1,[2]],{"uid":"b"},[3,]])",
      "null",
      "5",
      "[]",
      R"([{"uid":"a"},)",
      R"([{"uid":"a"}] [)",
  };
  for (const std::string& body : lists) {
    EXPECT_EQ(Outcome(json::DecodeRecords<api::Identity>(body, "Identity")),
              Outcome(WholeList<api::Identity>(body, "Identity")))
        << body;
  }
  auto object = json::DecodeRecords<api::Identity>(R"({"junk":[""]})", "Identity");
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Text(), "json: Identity list: expected a list, got an object");
}

// What decoding keeps of an answer: the members its record reads, each in the shape that reads
// it; of a value of the wrong kind only its kind.
TEST(ShapedDecode, KeepsOnlyWhatTheRecordReads) {
  const std::string body =
      R"({"email":"e","junk":["","",{"a":"b"}],"Permissions":["p",{"x":1}],"theme":"dark",)"
      R"("organizations":[{"id":"o","junk":"j"},["x"]],"features":{"any":{"thing":[1]}},"name":["n"]})";
  auto kept = json::DecodeShaped(body, json::RecordShape<api::User>(), json::Extent::kFirstValue);
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->dump(), R"({"email":"e","Permissions":["p",{}],"theme":"","organizations":[{"id":"o"},[]],)"
                          R"("features":{"any":{"thing":[1]}},"name":[]})");
}

// Decoding counts what it holds against the request's room, before it holds it: members no
// record reads count nothing, a list that is read counts what its records take, and an answer
// whose records find no room fails with the room's refusal.
TEST(ShapedDecode, WhatDecodingHoldsCountsAgainstTheRoom) {
  std::string junk = R"({"email":"e","junk":[)";
  std::string used = R"({"email":"e","permissions":[)";
  for (int i = 0; i < 50000; ++i) {
    junk += i == 0 ? R"("a-text-long-enough-to-be-held-apart")" : R"(,"a-text-long-enough-to-be-held-apart")";
    used += i == 0 ? R"("a-text-long-enough-to-be-held-apart")" : R"(,"a-text-long-enough-to-be-held-apart")";
  }
  junk += "]}";
  used += "]}";

  auto budget = std::make_shared<memory::ByteBudget>(std::uint64_t{64} << 20);
  {
    memory::ByteAllowance room(budget, std::uint64_t{1} << 30);
    auto user = json::DecodeRecord<api::User>(junk, &room);
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_EQ(user->Email, "e");
    EXPECT_LE(room.Held(), std::uint64_t{1} << 20);
  }
  {
    memory::ByteAllowance room(budget, std::uint64_t{1} << 30);
    auto user = json::DecodeRecord<api::User>(used, &room);
    ASSERT_TRUE(user) << user.error().Text();
    EXPECT_EQ(user->Permissions.size(), 50000u);
    // At least the texts the records hold.
    EXPECT_GE(room.Held(), used.size());
  }
  {
    // An older request holds all but 2 MiB of the room.
    memory::ByteAllowance older(budget, std::uint64_t{1} << 30);
    ASSERT_TRUE(older.Take((std::uint64_t{64} << 20) - (std::uint64_t{2} << 20)));
    memory::ByteAllowance room(budget, std::uint64_t{1} << 30);
    EXPECT_TRUE(json::DecodeRecord<api::User>(junk, &room));
    auto refused = json::DecodeRecord<api::User>(used, &room);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errors::Is(refused.error(), memory::ErrDocumentMemoryExhausted)) << refused.error().Text();
  }
  EXPECT_EQ(budget->InUse(), 0u);
}

// What an answer's decoding counted goes back once it is decoded: a request that reads answer
// after answer (a poll, the calls of a signing) counts the largest of them, not their sum. Within
// 4 MiB, twenty answers that each count up to 1 MiB are read, and so is a large one after them,
// while one that could never fit is refused as past the request's limit.
TEST(ShapedDecode, EachAnswerGivesBackWhatItsDecodingCounted) {
  std::string large = R"({"email":"e","permissions":[)";
  for (int i = 0; i < 8000; ++i) {
    large += i == 0 ? R"("a-text-long-enough-to-be-held-apart")" : R"(,"a-text-long-enough-to-be-held-apart")";
  }
  std::string too_large = large;
  for (int i = 0; i < 92000; ++i) too_large += R"(,"a-text-long-enough-to-be-held-apart")";
  large += "]}";
  too_large += "]}";
  auto budget = std::make_shared<memory::ByteBudget>(std::uint64_t{64} << 20);
  memory::ByteAllowance room(budget, std::uint64_t{4} << 20);
  for (int i = 0; i < 20; ++i) {
    auto user = json::DecodeRecord<api::User>(R"({"email":"a@example.com","permissions":["read"]})", &room);
    ASSERT_TRUE(user) << "answer " << i << ": " << user.error().Text();
  }
  auto read = json::DecodeRecord<api::User>(large, &room);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->Permissions.size(), 8000u);
  auto refused = json::DecodeRecord<api::User>(too_large, &room);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), memory::ErrRequestDocumentsTooLarge)) << refused.error().Text();
  EXPECT_EQ(room.Outgrown().value_or(Err()).Text(), "the request needs more memory than it may hold (4 MiB)");
}

}  // namespace
