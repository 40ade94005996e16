#pragma once
// Waiting between polling attempts. Polling code takes a Sleeper so that tests can run a
// fake clock instead of waiting for real.
#include <chrono>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::credentials {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `d` unless the context ends first; then it fails with the context's error.
  virtual Status Sleep(const Context& ctx, std::chrono::nanoseconds d) const = 0;
};

// Sleeps on the context itself (wakes as soon as the context is cancelled or past its
// deadline).
const Sleeper& ContextSleeper();

}  // namespace norvanta::credentials
