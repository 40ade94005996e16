#pragma once
// SIGTERM and SIGINT end the server in order: while an object of this kind lives, either signal
// cancels the given function's context instead of ending the process at once (the server then
// stops accepting, lets running requests finish for a short grace period, and returns).
#include <thread>

#include "platform/context/context.hpp"

namespace norvanta::server {

class StopOnSignal {
 public:
  explicit StopOnSignal(CancelFunc cancel);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::jthread watcher_;
};

}  // namespace norvanta::server
