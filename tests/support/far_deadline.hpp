#pragma once
// A time limit far beyond anything a test waits for. The program's own limits (60 s for a service
// call by default) are there for a service that hangs; a fully loaded machine can take longer than
// that over one step of a test, which must then still pass.
#include <chrono>

namespace norvanta::test_support {

inline constexpr std::chrono::minutes kFarDeadline{30};
// The same as the value of a duration flag (`--timeout`).
inline constexpr const char* kFarDeadlineFlag = "30m";

}  // namespace norvanta::test_support
