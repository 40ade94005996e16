#pragma once
// Work on pieces of a document's bytes done on a thread of its own while the caller goes on:
// the document is hashed while it is read, prepared or written.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

class BackgroundPieces {
 public:
  using Work = std::function<Status(std::string_view piece)>;

  explicit BackgroundPieces(Work work);
  // Drops the pieces not yet worked on and stops.
  ~BackgroundPieces();
  BackgroundPieces(const BackgroundPieces&) = delete;
  BackgroundPieces& operator=(const BackgroundPieces&) = delete;

  // Queues a piece. It must stay where it is, unchanged, until Drain or Close returns.
  void Add(std::string_view piece);
  // Waits until every piece queued so far is worked on.
  void Drain();
  // Works off every queued piece and stops: the bytes worked on, or the first failure (no
  // piece after it is worked on).
  Result<std::size_t> Close();

 private:
  void Run();

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string_view> pending_;
  bool busy_ = false;
  bool closed_ = false;
  Result<std::size_t> result_ = std::size_t{0};
  std::thread worker_;  // last: starts once the rest is in place
};

}  // namespace norvanta::pdf::reader
