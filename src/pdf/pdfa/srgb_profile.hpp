#pragma once
// The sRGB ICC profile that PDF/A output intents use (from icc-profiles-free, built in).
#include <string_view>

namespace norvanta::pdf::pdfa {

std::string_view SrgbProfile();

}  // namespace norvanta::pdf::pdfa
