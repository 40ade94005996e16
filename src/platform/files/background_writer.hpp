#pragma once
// Writes that never make their writer wait: a bounded queue of texts that one thread of its own
// writes to a descriptor, waiting there as long as the descriptor needs (descriptor_io.hpp). A
// text that does not fit is dropped whole and counted; so is a text that a failed write did not
// put out whole (a full disk). Once the descriptor takes writes again, a note in the place of the
// lost texts says how many they were, and the system's reason where a failed write lost them. For
// a process that must never wait on its own standard error (the Local API and its log records).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvanta::files {

class BackgroundWriter {
 public:
  using Clock = std::chrono::steady_clock;
  // The note written in the place of `dropped` texts (a whole line, as the texts are). `error`: 0
  // when they were dropped for want of room only, else the errno of the last failed write that
  // lost some of them.
  using DroppedNote = std::function<std::string(std::uint64_t dropped, int error)>;

  // Starts the writing thread. `room`: the bytes of text held at most, those being written
  // included.
  BackgroundWriter(int fd, std::size_t room, DroppedNote note);
  // Ends the writing thread once it is idle. A thread still writing is left to it (it holds
  // nothing of this object) and may write what it took after this returns: the descriptor must stay
  // open until what was offered is written (the program never destroys its standard error's).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues `text` whole when it fits, else drops and counts it. Never waits (beyond the queue's
  // lock, which no one holds while writing).
  bool Offer(std::string_view text);

  // Waits until everything offered before the call has been written (or has failed to be), and
  // the note of texts dropped before it, or until `deadline` (none: without limit). True when it
  // was all written in time.
  bool WaitWritten(std::optional<Clock::time_point> deadline);

  // The texts dropped so far, those that failed writes lost included.
  std::uint64_t Dropped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norvanta::files
