#pragma once
// Levels of the structured logger: integers, so that levels between the named ones exist
// (8 - 4*n for n times -v; two above info is printed "INFO+2").
#include <string>

namespace norvanta::logs {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR"; a level between them is the nearest lower name followed by
// "+" and the difference ("INFO+2"); below debug "DEBUG-n".
std::string LevelString(Level level);

inline constexpr Level LevelOf(int v) { return static_cast<Level>(v); }
inline constexpr int LevelInt(Level l) { return static_cast<int>(l); }

}  // namespace norvanta::logs
