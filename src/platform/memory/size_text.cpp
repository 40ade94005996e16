/*
 * Scales a byte count down by 1024 at a time, stopping at TiB however large it is, and rounds only
 * for display.
 */
#include "platform/memory/size_text.hpp"

#include <cmath>
#include <iterator>

#include <fmt/core.h>

namespace norvanta::memory {

std::string SizeText(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} bytes", bytes);
  // Compared after rounding: 1.96 gives 20 and 20, so "2", not "2.0".
  if (value < 10 && std::round(value * 10) != std::round(value) * 10)
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

}  // namespace norvanta::memory
