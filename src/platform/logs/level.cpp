/*
 * Names a level by the band it falls in and its signed distance from that band's named level.
 */
#include "platform/logs/level.hpp"

namespace norvanta::logs {

namespace {
std::string WithDelta(const char* name, int delta) {
  if (delta == 0) return name;
  std::string out = name;
  if (delta > 0) out += '+';
  // The number brings its own minus sign: -2 gives "DEBUG+2" and -6 gives "DEBUG-2".
  out += std::to_string(delta);
  return out;
}
}  // namespace

std::string LevelString(Level level) {
  int l = static_cast<int>(level);
  if (l < 0) return WithDelta("DEBUG", l - static_cast<int>(Level::Debug));
  if (l < 4) return WithDelta("INFO", l);
  if (l < 8) return WithDelta("WARN", l - 4);
  return WithDelta("ERROR", l - 8);
}

}  // namespace norvanta::logs
