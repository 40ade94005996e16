#include "platform/files/background_writer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/descriptor_io.hpp"

namespace norvanta::files {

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
  std::uint64_t dropped = 0;  // texts dropped so far, for want of room or by a failed write
  bool ending = false;
};

namespace {

// What a failed write lost, until a note tells it: the texts (those of the notes that failed with
// it included), the errno of the last such write, and whether it stopped within a text, so that
// what comes next begins on a line of its own.
struct Lost {
  std::uint64_t texts = 0;
  int error = 0;
  bool within_text = false;
};

// One batch as it goes out: its bytes, and for each piece where it ends and the texts it stands
// for (1 for a text, the count of a note), so that a failed write can count what it lost.
struct Output {
  struct Piece {
    std::size_t end;
    std::uint64_t texts;
    bool text;  // a text, rather than a note of texts already counted as dropped
  };
  std::string bytes;
  std::vector<Piece> pieces;
  std::size_t text_bytes = 0;   // of the queued texts, as `held` counts them
  bool new_line_first = false;  // the line that a failed write cut is ended first
};

// The batch's bytes: the texts, with one note in the place of each run of dropped ones (those a
// failed write lost before counted in the first); `lost` is told and emptied, unless the note
// cannot be made.
Output Compose(const BackgroundWriter::State& state, const std::deque<BackgroundWriter::State::Entry>& batch,
               Lost& lost) {
  Output out;
  out.new_line_first = lost.within_text;
  if (out.new_line_first) out.bytes += '\n';
  std::uint64_t noted = lost.texts;
  int error = lost.error;
  lost = Lost{};
  auto note = [&] {
    if (noted == 0) return;
    try {
      out.bytes += state.note(noted, error);
      out.pieces.push_back({out.bytes.size(), noted, false});
    } catch (...) {
      // The note cannot be made (no memory): the texts after it still go out, and the next batch
      // tells them.
      lost.texts += noted;
      lost.error = error;
    }
    noted = 0;
    error = 0;
  };
  for (const auto& entry : batch) {
    if (entry.dropped > 0) {
      noted += entry.dropped;
      continue;
    }
    note();
    out.bytes += entry.text;
    out.text_bytes += entry.text.size();
    out.pieces.push_back({out.bytes.size(), 1, true});
  }
  note();
  return out;
}

// After a write that failed with `error` once `written` bytes of `out` had gone out: what it lost
// is kept for the next note; the texts among it that were not counted yet, to count as dropped.
std::uint64_t CountLost(const Output& out, std::size_t written, int error, Lost& lost) {
  std::uint64_t dropped = 0;
  for (const auto& piece : out.pieces) {
    if (piece.end <= written) continue;
    lost.texts += piece.texts;
    if (piece.text) ++dropped;
  }
  lost.error = error;
  lost.within_text = written > 0 ? out.bytes[written - 1] != '\n' : out.new_line_first;
  return dropped;
}

// Takes what is queued, writes it in one go, and starts again; ends once the writer is destroyed
// and nothing is left.
void WriteQueued(const std::shared_ptr<BackgroundWriter::State>& state) {
  Lost lost;
  std::unique_lock lock(state->mu);
  for (;;) {
    state->ready.wait(lock, [&] { return !state->queue.empty() || state->ending; });
    if (state->queue.empty()) return;
    std::deque<BackgroundWriter::State::Entry> batch;
    batch.swap(state->queue);
    lock.unlock();
    const Output out = Compose(*state, batch, lost);
    std::size_t written = 0;
    // A failed write loses what it did not put out, counted and told by the next that fares
    // better (a disk with room again, a reader that came back).
    const int error = WriteWaiting(state->fd, out.bytes.data(), out.bytes.size(), &written);
    const std::uint64_t dropped = error == 0 ? 0 : CountLost(out, written, error, lost);
    lock.lock();
    state->dropped += dropped;
    state->held -= out.text_bytes;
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

}  // namespace norvanta::files
