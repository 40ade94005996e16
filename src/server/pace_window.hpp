#pragma once
// The least pace a caller must keep, whether it sends a body or takes an answer: the idle
// deadline starts anew only after each `kPaceFloorBytes` moved, so a caller that moves nothing,
// or less than the floor, within one idle period is ended like a silent one. At the default idle
// period of 60 s the floor is about 1.1 KB/s.
#include <chrono>
#include <cstddef>

namespace norvanta::server::listening {

inline constexpr std::size_t kPaceFloorBytes = 64 * 1024;

class PaceWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // The first window, ending one idle period from `now`.
  void Start(Clock::duration idle, Clock::time_point now) {
    idle_ = idle;
    end_ = now + idle;
    moved_ = 0;
    started_ = true;
  }
  bool Started() const { return started_; }
  // `bytes` more were moved at `now`: once the window holds the floor, a new one begins.
  void Moved(std::size_t bytes, Clock::time_point now) {
    moved_ += bytes;
    if (moved_ < kPaceFloorBytes) return;
    moved_ = 0;
    end_ = now + idle_;
  }
  // Time during which the caller was not waited on (between the pieces of an answer) does not
  // count: a pause from `since` to `now` moves the window's end on by as much.
  void Resume(Clock::time_point since, Clock::time_point now) {
    if (started_ && now > since) end_ += now - since;
  }
  // The moment the current window ends without the floor.
  Clock::time_point End() const { return end_; }
  bool Over(Clock::time_point now) const { return now >= end_; }

 private:
  Clock::duration idle_{};
  Clock::time_point end_{};
  std::size_t moved_ = 0;
  bool started_ = false;
};

}  // namespace norvanta::server::listening
