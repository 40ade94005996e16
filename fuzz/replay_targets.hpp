#pragma once
// The fuzz targets compiled into the replay program (fuzz/CMakeLists.txt makes the table).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace norvanta::fuzz {

struct ReplayTarget {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
  int (*initialize)(int* argc, char*** argv);  // null when the target has none
};

const std::vector<ReplayTarget>& ReplayTargets();

}  // namespace norvanta::fuzz
