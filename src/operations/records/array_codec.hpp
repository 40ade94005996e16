#pragma once
// The codec of result lists that are always written: [] when empty, never null, so that a
// front's reader always finds a list.
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace norvanta::operations {

template <class T>
struct ArrayCodec {
  static void Read(norvanta::json::FieldReader& r, std::string_view key, std::vector<T>& out) {
    norvanta::json::Codec<std::vector<T>>::Read(r, key, out);
  }
  static norvanta::json::Json Write(const std::vector<T>& v) { return norvanta::json::WriteArray(v); }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

}  // namespace norvanta::operations
