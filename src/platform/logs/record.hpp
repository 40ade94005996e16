#pragma once
// One structured log record: time, level, message and attributes (in the order added).
#include <chrono>
#include <string>
#include <vector>

#include "platform/logs/attr.hpp"
#include "platform/logs/level.hpp"

namespace norvanta::logs {

struct Record {
  std::chrono::system_clock::time_point time{};  // the zero time point means "no time"
  Level level = Level::Info;
  std::string message;
  std::vector<Attr> attrs;

  void AddAttrs(const std::vector<Attr>& more) { attrs.insert(attrs.end(), more.begin(), more.end()); }
};

}  // namespace norvanta::logs
