/*
 * Carries bytes between the std::streambuf protocol and a descriptor, and keeps the first failure
 * so that StreamFailure can put it into words. Reads go through ReadOnce, whether underflow
 * refills the buffer or xsgetn asks for a large piece. It advances end_of_buffer_ with the
 * descriptor's offset, from which the seeks work out positions, so nothing else may move that
 * offset meanwhile. Writes go through Put, which under mu_ gathers them, writes them out or, after
 * HandTo, offers them to the background writer.
 */
#include "platform/files/descriptor_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "platform/files/background_writer.hpp"
#include "platform/files/descriptor_io.hpp"

namespace norvanta::files {

namespace {

// Large enough that reading a pipe costs few calls; a read at least this large goes straight
// into the caller's memory.
constexpr std::size_t kReadBuffer = 64 * 1024;

}  // namespace

DescriptorReadBuffer::DescriptorReadBuffer(int fd, bool owned)
    : DescriptorBuffer(fd), owned_(owned), buffer_(std::make_unique<char[]>(kReadBuffer)) {
  // A move by zero only asks for the offset: it fails on a pipe, and on a file already read in
  // part it gives the place where this buffer begins.
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  seekable_ = here >= 0;
  end_of_buffer_ = seekable_ ? here : 0;
  // The files of /proc and /sys say 0 and hold more: their size is not known.
  struct stat about{};
  if (seekable_ && ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode) && about.st_size > 0) size_ = about.st_size;
  setg(buffer_.get(), buffer_.get(), buffer_.get());
}

DescriptorReadBuffer::~DescriptorReadBuffer() {
  if (owned_) ::close(fd_);
}

std::size_t DescriptorReadBuffer::ReadOnce(char* into, std::size_t size) {
  if (size_ >= 0) {
    if (end_of_buffer_ >= size_) {
      ExpectSizeUnchanged();
      return 0;
    }
    // Bytes added since the start are never asked for: with a size_ of 100000 and 65536 read, the
    // next read takes at most 34464.
    size = std::min(size, static_cast<std::size_t>(size_ - end_of_buffer_));
  }
  const ssize_t n = ReadWaiting(fd_, into, size);
  if (n < 0) {
    // Kept first, since later calls may change errno.
    const int error = errno;
    Failed(error);
    throw std::ios_base::failure("read", std::error_code(error, std::system_category()));
  }
  // The request stopped short of size_, so an end here means the file was cut; with no known size,
  // 0 is the ordinary end.
  if (n == 0 && size_ >= 0) {
    Failed(kChangedWhileRead);
    throw std::ios_base::failure(fmt::format("read: {}", kChangedWhileReadReason));
  }
  end_of_buffer_ += n;
  // A file that grew while it was read (or was cut behind what was read) shows in its size: the
  // bytes read are no longer the file's.
  if (size_ >= 0) ExpectSizeUnchanged();
  return static_cast<std::size_t>(n);
}

void DescriptorReadBuffer::ExpectSizeUnchanged() {
  struct stat now{};
  if (::fstat(fd_, &now) != 0) {
    const int error = errno;
    Failed(error);
    throw std::ios_base::failure("stat", std::error_code(error, std::system_category()));
  }
  if (now.st_size == size_) return;
  Failed(kChangedWhileRead);
  throw std::ios_base::failure(fmt::format("read: {}", kChangedWhileReadReason));
}

DescriptorReadBuffer::int_type DescriptorReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t got = ReadOnce(buffer_.get(), kReadBuffer);
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize DescriptorReadBuffer::xsgetn(char* into, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize held = egptr() - gptr();
    if (held > 0) {
      const std::streamsize take = std::min(held, count - done);
      std::memcpy(into + done, gptr(), static_cast<std::size_t>(take));
      // The cast cannot overflow: the buffer never holds more than kReadBuffer bytes.
      gbump(static_cast<int>(take));
      done += take;
      continue;
    }
    const auto left = static_cast<std::size_t>(count - done);
    // With 100 bytes held and 200000 asked for, the 100 are copied and reads of the other 199900
    // go direct; once fewer than 65536 are left, underflow refills the buffer and the next turn
    // copies from it.
    if (left >= kReadBuffer) {
      // Straight into the caller's memory; the buffer holds nothing meanwhile.
      setg(buffer_.get(), buffer_.get(), buffer_.get());
      // ReadOnce moves end_of_buffer_, so an old get area kept here would make SeekTo take its
      // bytes for those of another place in the file.
      const std::size_t got = ReadOnce(into + done, left);
      if (got == 0) break;
      done += static_cast<std::streamsize>(got);
    } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
      break;
    }
  }
  return done;
}

DescriptorReadBuffer::pos_type DescriptorReadBuffer::seekoff(off_type offset, std::ios::seekdir way,
                                                             std::ios::openmode which) {
  if (!(which & std::ios::in) || !seekable_) return pos_type(off_type(-1));
  // The reader's position lies behind the descriptor's by what is still unread: 65536 less 65436
  // unread is 100.
  const off_type here = end_of_buffer_ - (egptr() - gptr());
  if (way == std::ios::cur) return SeekTo(here + offset);
  if (way == std::ios::beg) return SeekTo(offset);
  // The end is the size at the start where one is known, not the present one. The descriptor
  // really moves, so the buffer is emptied before SeekTo applies the offset.
  const off_t end = size_ >= 0 ? ::lseek(fd_, size_, SEEK_SET) : ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return pos_type(off_type(-1));
  end_of_buffer_ = end;
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  return SeekTo(end + offset);
}

DescriptorReadBuffer::pos_type DescriptorReadBuffer::seekpos(pos_type position, std::ios::openmode which) {
  return seekoff(off_type(position), std::ios::beg, which);
}

DescriptorReadBuffer::pos_type DescriptorReadBuffer::SeekTo(off_type target) {
  if (target < 0) return pos_type(off_type(-1));
  // Within what the buffer holds: no system call.
  const off_type buffer_start = end_of_buffer_ - (egptr() - eback());
  // A target equal to end_of_buffer_ counts as within: the get area is then empty and the next
  // read goes on from the descriptor's offset.
  if (target >= buffer_start && target <= end_of_buffer_) {
    setg(eback(), eback() + (target - buffer_start), egptr());
    return pos_type(target);
  }
  if (::lseek(fd_, target, SEEK_SET) < 0) return pos_type(off_type(-1));
  end_of_buffer_ = target;
  setg(buffer_.get(), buffer_.get(), buffer_.get());
  return pos_type(target);
}

DescriptorWriteBuffer::~DescriptorWriteBuffer() {
  std::lock_guard lock(mu_);
  (void)WritePending();
}

// The caller holds mu_. The text is cleared even after a failure, since part of it may have gone
// out and must not be written again.
bool DescriptorWriteBuffer::WritePending() {
  if (pending_.empty()) return true;
  const int error = WriteWaiting(fd_, pending_.data(), pending_.size());
  pending_.clear();
  if (error != 0) Failed(error);
  return error == 0;
}

// The gathered text is offered as one piece before the lock is released, so it precedes any later
// write in the queue, or is dropped whole if it does not fit.
void DescriptorWriteBuffer::HandTo(std::shared_ptr<BackgroundWriter> writer) {
  std::lock_guard lock(mu_);
  if (!pending_.empty()) {
    (void)writer->Offer(pending_);
    pending_.clear();
  }
  writer_ = std::move(writer);
}

void DescriptorWriteBuffer::Drop() {
  std::lock_guard lock(mu_);
  pending_.clear();
}

bool DescriptorWriteBuffer::WriteOut(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::shared_ptr<BackgroundWriter> writer;
  {
    std::lock_guard lock(mu_);
    // Failure is asked first because a failed write leaves pending_ empty, which WritePending
    // alone would report as success. The deadline does not limit this direct write.
    if (!writer_) return Failure() == 0 && WritePending();
    // The copy keeps the writer alive while this thread waits without mu_, so other threads can go
    // on writing.
    writer = writer_;
  }
  return writer->WaitWritten(deadline);
}

bool DescriptorWriteBuffer::Put(std::string_view data) {
  std::lock_guard lock(mu_);
  if (writer_) {
    // Dropped or not, the writer goes on: what could not go out is counted, not failed.
    (void)writer_->Offer(data);
    return true;
  }
  if (Failure() != 0) return false;
  if (pending_.size() + data.size() <= room_) {
    pending_.append(data);
    return true;
  }
  // With a room_ of 4096, 4000 bytes gathered and 200 more given, the 4000 go out and the 200 are
  // gathered; 5000 given would be written straight after them, which keeps the order.
  if (!WritePending()) return false;
  if (data.size() <= room_) {
    pending_.append(data);
    return true;
  }
  const int error = WriteWaiting(fd_, data.data(), data.size());
  if (error != 0) Failed(error);
  return error == 0;
}

DescriptorWriteBuffer::int_type DescriptorWriteBuffer::overflow(int_type c) {
  // Called with eof there is no character to add, only a flush; not_eof gives a value that reads
  // as success, while returning c itself reports the failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  const char one = traits_type::to_char_type(c);
  return Put(std::string_view(&one, 1)) ? c : traits_type::eof();
}

std::streamsize DescriptorWriteBuffer::xsputn(const char* data, std::streamsize count) {
  // All or nothing: a failure reports 0 even when some of the bytes went out.
  return Put(std::string_view(data, static_cast<std::size_t>(count))) ? count : 0;
}

int DescriptorWriteBuffer::sync() {
  std::lock_guard lock(mu_);
  if (writer_) return 0;
  if (Failure() != 0) return -1;
  return WritePending() ? 0 : -1;
}

std::string StreamFailure(const std::ios& stream, std::string_view otherwise) {
  const auto* buffer = dynamic_cast<const DescriptorBuffer*>(stream.rdbuf());
  // kChangedWhileRead is no errno, so it must be told apart before strerror is reached.
  if (buffer != nullptr && buffer->Failure() == DescriptorBuffer::kChangedWhileRead) {
    return std::string(kChangedWhileReadReason);
  }
  if (buffer != nullptr && buffer->Failure() != 0) return std::strerror(buffer->Failure());
  return std::string(otherwise);
}

}  // namespace norvanta::files
