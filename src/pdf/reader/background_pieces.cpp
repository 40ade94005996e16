/*
 * Passes queued pieces to a work function, in order, on one worker thread. The queue and both
 * flags are guarded by mutex_, and changed_ wakes the worker as well as those waiting for it. The
 * worker updates result_ without the lock, and Close reads it only after joining the thread.
 */
#include "pdf/reader/background_pieces.hpp"

#include <new>
#include <utility>

#include "platform/memory/account.hpp"

namespace norvanta::pdf::reader {

// The worker counts its memory to the account of the thread that made it.
BackgroundPieces::BackgroundPieces(Work work) : work_(std::move(work)), worker_(memory::Carried([this] { Run(); })) {}

BackgroundPieces::~BackgroundPieces() {
  {
    std::lock_guard lock(mutex_);
    // A piece already being worked on is still finished, because the join below waits for it.
    pending_.clear();
    closed_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void BackgroundPieces::Add(std::string_view piece) {
  if (piece.empty()) return;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(piece);
  }
  changed_.notify_all();
}

void BackgroundPieces::Drain() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as Run takes a piece off before working on it.
  changed_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

Result<std::size_t> BackgroundPieces::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  return result_;
}

void BackgroundPieces::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !pending_.empty() || closed_; });
    // Being closed does not end the loop while pieces remain, which is how Close gets the queue
    // worked off.
    if (pending_.empty()) return;
    const std::string_view piece = pending_.front();
    pending_.pop_front();
    busy_ = true;
    lock.unlock();
    // After a failure, pieces are still taken off the queue but skipped, so Drain and Close do not
    // wait forever.
    if (result_) {
      Status done;
      try {
        done = work_(piece);
      } catch (const std::bad_alloc&) {
        done = Fail(memory::FailedAllocation());
      }
      result_ = done ? Result<std::size_t>(*result_ + piece.size()) : Result<std::size_t>(Fail(done.error()));
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace norvanta::pdf::reader
