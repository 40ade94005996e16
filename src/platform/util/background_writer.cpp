#include "platform/util/background_writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/util/descriptor_io.hpp"

namespace norvanta::util {

struct BackgroundWriter::State {
  // A text, or the note of `dropped` texts dropped in its place.
  struct Entry {
    std::string text;
    std::uint64_t dropped = 0;
  };

  State(int descriptor, std::size_t most, DroppedNote made) : fd(descriptor), room(most), note(std::move(made)) {}

  const int fd;
  const std::size_t room;
  const DroppedNote note;

  std::mutex mu;
  std::condition_variable ready;     // for the writing thread: something to write, or the end
  std::condition_variable progress;  // for those waiting until what they gave is written
  std::deque<Entry> queue;
  std::size_t held = 0;       // bytes of text queued or being written
  std::uint64_t queued = 0;   // entries queued so far, notes included
  std::uint64_t written = 0;  // entries written, or given up on after a failed write
  std::uint64_t dropped = 0;  // texts dropped so far
  bool ending = false;
};

namespace {

// Takes what is queued, writes it in one go, and starts again; ends once the writer is destroyed
// and nothing is left.
void WriteQueued(const std::shared_ptr<BackgroundWriter::State>& state) {
  std::unique_lock lock(state->mu);
  for (;;) {
    state->ready.wait(lock, [&] { return !state->queue.empty() || state->ending; });
    if (state->queue.empty()) return;
    std::deque<BackgroundWriter::State::Entry> batch;
    batch.swap(state->queue);
    lock.unlock();
    std::size_t bytes = 0;
    std::string out;
    for (const auto& entry : batch) {
      if (entry.dropped == 0) {
        bytes += entry.text.size();
        out += entry.text;
        continue;
      }
      try {
        out += state->note(entry.dropped);
      } catch (...) {
        // The note cannot be made (no memory): the texts after it still go out.
      }
    }
    // A failed write loses the batch; the next may fare better (a reader that came back).
    (void)WriteWaiting(state->fd, out.data(), out.size());
    lock.lock();
    state->held -= bytes;
    state->written += batch.size();
    state->progress.notify_all();
  }
}

}  // namespace

BackgroundWriter::BackgroundWriter(int fd, std::size_t room, DroppedNote note)
    : state_(std::make_shared<State>(fd, room, std::move(note))) {
  // Detached: it may wait on the descriptor for ever (a pipe nobody reads), and holds the state
  // itself.
  std::thread([state = state_] { WriteQueued(state); }).detach();
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(state_->mu);
    state_->ending = true;
  }
  state_->ready.notify_one();
}

bool BackgroundWriter::Offer(std::string_view text) {
  bool accepted = false;
  {
    std::lock_guard lock(state_->mu);
    accepted = state_->held + text.size() <= state_->room;
    if (accepted) {
      state_->queue.push_back(State::Entry{std::string(text), 0});
      state_->held += text.size();
    } else {
      ++state_->dropped;
      // Drops in a row share one note.
      if (!state_->queue.empty() && state_->queue.back().dropped > 0) {
        ++state_->queue.back().dropped;
        return false;
      }
      state_->queue.push_back(State::Entry{{}, 1});
    }
    ++state_->queued;
  }
  state_->ready.notify_one();
  return accepted;
}

bool BackgroundWriter::WaitWritten(std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(state_->mu);
  const std::uint64_t target = state_->queued;
  auto done = [&] { return state_->written >= target; };
  if (!deadline) {
    state_->progress.wait(lock, done);
    return true;
  }
  return state_->progress.wait_until(lock, *deadline, done);
}

std::uint64_t BackgroundWriter::Dropped() const {
  std::lock_guard lock(state_->mu);
  return state_->dropped;
}

}  // namespace norvanta::util
