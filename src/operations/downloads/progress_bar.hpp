#pragma once
// A progress bar on a terminal: count done of the total, rate and elapsed time, redrawn in
// place. Disabled (writing nothing) when its stream is not a terminal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>

namespace norvanta::operations {

class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws on `out` when `enabled`; `clock` gives the time (the steady clock by default).
  ProgressBar(std::ostream* out, bool enabled, Clock clock = std::chrono::steady_clock::now);
  // The bar on standard error when it is a terminal, else a disabled one.
  static ProgressBar ForStandardError();

  // Starts counting towards `total` items.
  void Start(std::int64_t total);
  // One more item done.
  void Add();
  // Draws the final state and ends the line; later calls do nothing.
  void Finish();
  std::int64_t Done() const { return done_; }

 private:
  void Draw(bool force);

  std::ostream* out_;
  bool enabled_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  bool finished_ = false;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace norvanta::operations
