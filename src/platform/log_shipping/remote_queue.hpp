#pragma once
// The bounded queue between the remote log handler and its worker. Offering never blocks: a
// record that does not fit, or that comes after the queue was closed, is refused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

namespace norvanta::logs {

class RemoteRecordQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RemoteRecordQueue(std::size_t capacity);

  // Adds the record when there is room and the queue is open; never waits.
  bool TryPush(nlohmann::ordered_json record);

  enum class PopResult {
    kRecord,   // `out` holds the next record
    kTimeout,  // the deadline passed with nothing queued
    kClosed,   // closed and drained
    kStopped,  // the stop token was triggered
  };
  // Waits for the next record until the deadline.
  PopResult Pop(Clock::time_point deadline, std::stop_token stop, nlohmann::ordered_json& out);

  // No record is accepted afterwards; those already queued can still be taken.
  void Close();

  std::size_t capacity() const { return capacity_; }
  // The records queued now.
  std::size_t Size();

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<nlohmann::ordered_json> records_;
  bool closed_ = false;
};

}  // namespace norvanta::logs
