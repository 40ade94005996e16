#pragma once
// Wire text of the model's records: each record has ToJson and FromJson overloads; these turn
// them into and out of compact JSON text.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::model {

// "<", ">" and "&" in texts are written as \u003c, \u003e and \u0026 unless the options say
// otherwise. Fails for floats that are not finite.
template <class T>
Result<std::string> Marshal(const T& value, const json::EncodeOptions& options = {}) {
  return json::Encode(ToJson(value), options);
}

// Exactly one JSON value, read into a fresh record.
template <class T>
Result<T> Unmarshal(std::string_view text) {
  auto parsed = NV_TRY(json::Decode(text));
  T out{};
  NV_TRY(FromJson(parsed, out));
  return out;
}

}  // namespace norvanta::pdf::model
