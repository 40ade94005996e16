#pragma once
// What the answer-record targets share: a record read from outside text must survive being
// written back and read again unchanged, since the program keeps what it read (caches, the
// Local API's own answers) in the written form.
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

template <class T>
void ReadOnly(std::string_view body) {
  (void)json::DecodeRecord<T>(body);
}

// Read, written, read again: the second writing equals the first.
template <class T>
void RoundTrip(std::string_view body) {
  auto record = json::DecodeRecord<T>(body);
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
