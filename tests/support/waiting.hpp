#pragma once
// Waiting on events in tests that run threads: a gate a thread waits at until the test opens it,
// and a poll for a condition with a bound far beyond what any step takes on a loaded machine.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace norvanta::test_support {

class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `done` every 10 ms for up to two minutes; true once it holds.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 12000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace norvanta::test_support
