/*
 * Turns two build macros into string constants, falling back to a default name and version when
 * they are undefined.
 */
#include "platform/config/build_info.hpp"

#ifndef NORVANTA_EDITION_NAME
#define NORVANTA_EDITION_NAME "norvanta"
#endif
#ifndef NORVANTA_BUILD_VERSION
#define NORVANTA_BUILD_VERSION "unknown"
#endif

namespace norvanta::config {

const std::string_view EditionName = NORVANTA_EDITION_NAME;
const std::string_view BuildVersion = NORVANTA_BUILD_VERSION;

}  // namespace norvanta::config
