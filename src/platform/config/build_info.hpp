#pragma once
#include <string_view>

namespace norvanta::config {

// Fixed when the program is built (CMake settings NORVANTA_EDITION and NORVANTA_VERSION).
extern const std::string_view EditionName;
extern const std::string_view BuildVersion;

}  // namespace norvanta::config
