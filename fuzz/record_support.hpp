#pragma once
// What the answer-record targets share: a record read from outside text reads as the whole value
// does although only what it reads is decoded, and it must survive being written back and read
// again unchanged, since the program keeps what it read (caches, the Local API's own answers) in
// the written form.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "platform/json/body.hpp"

namespace norvanta::fuzz {

// The first byte chooses one of `count` readers, the rest is the answer's body.
inline std::size_t Choice(std::string_view& text, std::size_t count) {
  if (text.empty()) return 0;
  const auto choice = static_cast<unsigned char>(text.front()) % count;
  text.remove_prefix(1);
  return choice;
}

// A record, or the error of reading it, as one text.
template <class T>
std::string Outcome(const Result<T>& read) {
  if (!read) return "error: " + read.error().Text();
  nlohmann::ordered_json written;
  if constexpr (requires { ToJson(*read); }) {
    written = ToJson(*read);
  } else {
    written = nlohmann::ordered_json::array();
    for (const auto& item : *read) written.push_back(ToJson(item));
  }
  return written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer is decoded into what its record reads, skipping the rest: that reads exactly as the
// whole value does (the same record, or the same error).
template <class T>
Result<T> ReadAnswer(std::string_view body) {
  auto shaped = json::DecodeRecord<T>(body);
  Result<T> whole = [&]() -> Result<T> {
    auto v = NV_TRY(json::DecodeFirst(body));
    T out{};
    if (auto s = FromJson(v, out); !s) return Fail(s.error());
    return out;
  }();
  Require(Outcome(shaped) == Outcome(whole), "an answer reads as its whole value",
          Outcome(shaped) + "\n" + Outcome(whole));
  return shaped;
}

// The same for a list of records, read item by item as it arrives.
template <class T>
void ReadList(std::string_view body, std::string_view type) {
  auto shaped = json::DecodeRecords<T>(body, type);
  Result<std::vector<T>> whole = [&]() -> Result<std::vector<T>> {
    auto v = NV_TRY(json::DecodeFirst(body));
    std::vector<T> out;
    NV_TRY(json::DecodeList(v, out, type));
    return out;
  }();
  Require(Outcome(shaped) == Outcome(whole), "a list reads as its whole value",
          Outcome(shaped) + "\n" + Outcome(whole));
}

template <class T>
void ReadOnly(std::string_view body) {
  (void)ReadAnswer<T>(body);
}

// Read, written, read again: the second writing equals the first.
template <class T>
void RoundTrip(std::string_view body) {
  auto record = ReadAnswer<T>(body);
  if (!record) return;
  const nlohmann::ordered_json written = ToJson(*record);
  T again{};
  auto reread = FromJson(written, again);
  Require(static_cast<bool>(reread), "a written record reads back",
          written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" +
              (reread ? std::string() : reread.error().Text()));
  const nlohmann::ordered_json rewritten = ToJson(again);
  Require(rewritten == written, "a record reads back as itself",
          written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" +
              rewritten.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace norvanta::fuzz
