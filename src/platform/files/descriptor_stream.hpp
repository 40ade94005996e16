#pragma once
// Streams over descriptors: the documents the program reads from files and pipes, and its own
// standard output and error. Unlike the C library's streams, these keep the system's reason for a
// failed read or write (StreamFailure), and wait on a descriptor that came non-blocking rather
// than failing (descriptor_io.hpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace norvanta::files {

class BackgroundWriter;

// What the buffers below share: the descriptor and the first failure met on it.
class DescriptorBuffer : public std::streambuf {
 public:
  // What Failure() holds when a file's size changed while it was read: it ended before the size
  // it had when its reading began (cut, or replaced), or it had grown by the time a read returned.
  static constexpr int kChangedWhileRead = -1;

  // The errno of the first failed read or write (or kChangedWhileRead), 0 while none failed.
  int Failure() const { return failure_.load(std::memory_order_relaxed); }
  // The descriptor read or written.
  int Descriptor() const { return fd_; }

 protected:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}
  void Failed(int error) {
    int none = 0;
    failure_.compare_exchange_strong(none, error, std::memory_order_relaxed);
  }

  const int fd_;

 private:
  std::atomic<int> failure_{0};
};

// Reads a descriptor through a buffer; seeks where the descriptor can, within what the buffer
// holds without a system call. A failed read throws, which a stream turns into its bad state
// (as the C++ library's file buffers do), and is kept for StreamFailure.
//
// A regular file is read as it was when the buffer was made: its end is the size it had then, so
// that every reader of one document (the hash, the parser) sees the same bytes. Its size is looked
// at again as each read returns, the read of its last byte included: a file whose size changed,
// smaller or larger, was changed while it was read, which fails the read (kChangedWhileRead).
class DescriptorReadBuffer final : public DescriptorBuffer {
 public:
  // `owned`: the descriptor is closed with the buffer.
  DescriptorReadBuffer(int fd, bool owned);
  ~DescriptorReadBuffer() override;
  DescriptorReadBuffer(const DescriptorReadBuffer&) = delete;
  DescriptorReadBuffer& operator=(const DescriptorReadBuffer&) = delete;

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* into, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios::seekdir way, std::ios::openmode which) override;
  pos_type seekpos(pos_type position, std::ios::openmode which) override;

 private:
  // One read(2) into `into`: the bytes read, 0 at the end; throws on failure.
  std::size_t ReadOnce(char* into, std::size_t size);
  // Throws when the file no longer has the size it had when the buffer was made.
  void ExpectSizeUnchanged();
  pos_type SeekTo(off_type target);

  bool owned_;
  bool seekable_;
  off_type end_of_buffer_ = 0;  // the descriptor's offset: where what the buffer holds ends
  off_type size_ = -1;          // a regular file's size when the buffer was made; -1: none known
  std::unique_ptr<char[]> buffer_;
};

// Writes a descriptor from any thread: every call takes the buffer's lock, so writers that share
// it (standard output, standard error) neither race nor cut into each other's text. `room` bytes
// are gathered before they are written; 0 writes each call through. After a failed write every
// later one fails too, as a stream's bad state does. Handed to a background writer, each call is
// given to it whole and no writer waits on the descriptor any more.
class DescriptorWriteBuffer final : public DescriptorBuffer {
 public:
  DescriptorWriteBuffer(int fd, std::size_t room) : DescriptorBuffer(fd), room_(room) {}
  ~DescriptorWriteBuffer() override;
  DescriptorWriteBuffer(const DescriptorWriteBuffer&) = delete;
  DescriptorWriteBuffer& operator=(const DescriptorWriteBuffer&) = delete;

  // From now on every write goes to `writer` (what is gathered first), which drops what does not
  // fit rather than wait; a flush no longer waits either.
  void HandTo(std::shared_ptr<BackgroundWriter> writer);
  // Writes what is gathered, or, once handed to a background writer, waits until it has written
  // what it was given, at most until `deadline` (none: without limit). False when that failed or
  // did not end in time.
  bool WriteOut(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Drops what is gathered and not written yet (what was handed to a background writer is gone).
  void Drop();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool Put(std::string_view data);
  bool WritePending();

  std::mutex mu_;
  std::size_t room_;
  std::string pending_;
  std::shared_ptr<BackgroundWriter> writer_;
};

// A stream that reads `fd` and closes it with the stream.
class DescriptorStream final : public std::istream {
 public:
  explicit DescriptorStream(int fd) : std::istream(nullptr), buffer_(fd, /*owned=*/true) { rdbuf(&buffer_); }

 private:
  DescriptorReadBuffer buffer_;
};

// The reason a read gives for a file whose size changed while it was read.
inline constexpr std::string_view kChangedWhileReadReason = "the file changed while it was read";

// Why the last read or write of `stream` failed: the system's reason where the stream is one of
// these, `otherwise` where none is known.
std::string StreamFailure(const std::ios& stream, std::string_view otherwise = "input/output error");

}  // namespace norvanta::files
