/*
 * Passes records from logging threads to one consumer under a single mutex, first in, first out. A
 * push that finds the queue full or closed fails at once, while Pop sleeps until a record,
 * closing, the deadline or a stop request. Closing keeps what is queued, so Pop reports kClosed
 * only once the deque is empty.
 */
#include "platform/log_shipping/remote_queue.hpp"

#include <utility>

namespace norvanta::logs {

RemoteRecordQueue::RemoteRecordQueue(std::size_t capacity) : capacity_(capacity) {}

bool RemoteRecordQueue::TryPush(nlohmann::ordered_json record) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || records_.size() >= capacity_) return false;
    records_.push_back(std::move(record));
  }
  ready_.notify_one();
  return true;
}

RemoteRecordQueue::PopResult RemoteRecordQueue::Pop(Clock::time_point deadline, std::stop_token stop,
                                                    nlohmann::ordered_json& out) {
  std::unique_lock lock(mu_);
  bool woke = ready_.wait_until(lock, stop, deadline, [&] { return !records_.empty() || closed_; });
  // Checked before the records, so a stop leaves them queued, where Size() still counts them.
  if (stop.stop_requested()) return PopResult::kStopped;
  if (!woke) return PopResult::kTimeout;
  if (records_.empty()) return PopResult::kClosed;
  out = std::move(records_.front());
  records_.pop_front();
  return PopResult::kRecord;
}

std::size_t RemoteRecordQueue::Size() {
  std::lock_guard lock(mu_);
  return records_.size();
}

void RemoteRecordQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace norvanta::logs
