/*
 * Runs tasks on detached threads that are started on demand and reused while work keeps coming.
 * Submit queues, Work takes tasks from the front, and the counters, all guarded by mu_, let the
 * waiting methods follow progress through changed_.
 */
#include "server/worker_pool.hpp"

#include <thread>

namespace norvanta::server::listening {

namespace {

// Idle request threads end after this long without work.
constexpr auto kWorkerIdleTime = std::chrono::seconds(30);

}  // namespace

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  tasks_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so the whole queue is compared: with one idle
  // and two queued, a new thread starts.
  if (idle_ >= tasks_.size()) {
    cv_.notify_one();
    return;
  }
  ++live_;
  std::thread([this] { Work(); }).detach();
}

bool WorkerPool::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline, [this] { return tasks_.empty() && running_ == 0; });
}

std::size_t WorkerPool::Running() {
  std::lock_guard lock(mu_);
  return tasks_.size() + running_;
}

bool WorkerPool::JoinUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  closing_ = true;
  cv_.notify_all();
  return changed_.wait_until(lock, deadline, [this] { return live_ == 0; });
}

void WorkerPool::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (closing_) break;
      ++idle_;
      const bool woken = cv_.wait_for(lock, kWorkerIdleTime, [this] { return !tasks_.empty() || closing_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    // Frees the task's captures outside the lock and before WaitIdle can report idle.
    task = nullptr;
    lock.lock();
    --running_;
    changed_.notify_all();
  }
  --live_;
  changed_.notify_all();
}

}  // namespace norvanta::server::listening
