#pragma once
// Threads that serve the Local API's requests: as many as there are requests being served, so a
// request that waits an hour on the service holds one thread and never delays another. Idle
// threads stay a while, so a busy keep-alive connection does not start a thread per request.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace norvanta::server::listening {

class WorkerPool {
 public:
  void Submit(std::function<void()> task);
  // Waits until no task is queued or running, or until the deadline; true when none is.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline);
  // Lets idle threads end and waits until every thread has ended, or until the deadline; true
  // when all have.
  bool JoinUntil(std::chrono::steady_clock::time_point deadline);
  // Tasks queued or running.
  std::size_t Running();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t live_ = 0;
  bool closing_ = false;
};

}  // namespace norvanta::server::listening
