#pragma once
// SIGTERM and SIGINT end the server in order: while an object of this kind lives, either signal
// calls the given function instead of ending the process at once (the server then stops
// accepting, lets running requests finish for a short grace period, and returns). The function
// gets the moment the signal arrived, taken by the signal's handler itself, so that what is
// counted from the signal does not start late on a loaded machine, where the watching thread may
// wait for a core.
#include <chrono>
#include <functional>
#include <thread>

namespace norvanta::server {

class StopOnSignal {
 public:
  using OnSignal = std::function<void(std::chrono::steady_clock::time_point signalled)>;

  explicit StopOnSignal(OnSignal on_signal);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::jthread watcher_;
};

}  // namespace norvanta::server
