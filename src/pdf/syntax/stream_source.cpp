#include "pdf/syntax/stream_source.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <qpdf/InputSource.hh>

#include "platform/files/descriptor_stream.hpp"

namespace norvanta::pdf::syntax {

namespace {

// qpdf reads tokens in small pieces and stream data in larger ones: small reads are served
// from one block read ahead, large ones go straight into the caller's buffer.
constexpr int64_t kBlock = 64 << 10;

class StreamSource : public InputSource {
 public:
  StreamSource(std::istream& in, int64_t size, std::string name, std::shared_ptr<std::string> failure)
      : in_(in), size_(size), name_(std::move(name)), failure_(std::move(failure)) {}

  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return pos_; }
  void rewind() override { pos_ = 0; }

  // The offsets come from the document (a stream's /Length, a cross-reference entry), so the
  // sum is checked: one the arithmetic cannot hold is the document's error.
  void seek(qpdf_offset_t offset, int whence) override {
    qpdf_offset_t from = 0;
    if (whence == SEEK_CUR) from = pos_;
    if (whence == SEEK_END) from = size_;
    qpdf_offset_t to = 0;
    if (__builtin_add_overflow(from, offset, &to)) {
      throw std::runtime_error(name_ + ": an offset in the document is out of range");
    }
    if (to < 0) throw std::runtime_error(name_ + ": seek before the start of the document");
    pos_ = to;
  }

  size_t read(char* buffer, size_t length) override {
    last_offset = pos_;
    if (pos_ >= size_ || length == 0) return 0;
    const auto want = static_cast<int64_t>(std::min<uint64_t>(length, static_cast<uint64_t>(size_ - pos_)));
    if (want >= kBlock) {
      Fetch(pos_, buffer, want);
    } else {
      if (pos_ < block_start_ || pos_ + want > block_start_ + static_cast<int64_t>(block_.size())) Fill(pos_);
      std::memcpy(buffer, block_.data() + (pos_ - block_start_), static_cast<size_t>(want));
    }
    pos_ += want;
    return static_cast<size_t>(want);
  }

  // As qpdf's own sources do: the offset of the next end of line from here (or the end of the
  // input), leaving the position after it and any CR/LF that follow.
  qpdf_offset_t findAndSkipNextEOL() override {
    while (pos_ < size_ && !IsEol(At(pos_))) ++pos_;
    if (pos_ >= size_) {
      last_offset = size_;
      pos_ = size_;
      return size_;
    }
    const qpdf_offset_t eol = pos_++;
    while (pos_ < size_ && IsEol(At(pos_))) ++pos_;
    return eol;
  }

  void unreadCh(char) override {
    if (pos_ > 0) --pos_;
  }

 private:
  static bool IsEol(char c) { return c == '\r' || c == '\n'; }

  char At(int64_t at) {
    if (at < block_start_ || at >= block_start_ + static_cast<int64_t>(block_.size())) Fill(at);
    return block_[static_cast<size_t>(at - block_start_)];
  }

  void Fill(int64_t at) {
    const int64_t count = std::min(kBlock, size_ - at);
    block_.resize(static_cast<size_t>(count));
    block_start_ = at;
    Fetch(at, block_.data(), count);
  }

  void Fetch(int64_t at, char* into, int64_t count) {
    in_.clear();
    if (!in_.seekg(at)) Failed(name_ + ": cannot seek in the document");
    in_.read(into, count);
    if (in_.gcount() != count) {
      block_.clear();
      Failed(name_ + ": cannot read the document" + (in_.bad() ? ": " + files::StreamFailure(in_) : std::string()));
    }
  }

  [[noreturn]] void Failed(const std::string& why) {
    if (failure_ && failure_->empty()) *failure_ = why;
    throw std::runtime_error(why);
  }

  std::istream& in_;
  const int64_t size_;
  const std::string name_;
  int64_t pos_ = 0;
  std::vector<char> block_;
  int64_t block_start_ = 0;
  std::shared_ptr<std::string> failure_;
};

}  // namespace

std::shared_ptr<InputSource> NewStreamSource(std::istream& in, int64_t size, std::string name,
                                             std::shared_ptr<std::string> failure) {
  return std::make_shared<StreamSource>(in, size, std::move(name), std::move(failure));
}

}  // namespace norvanta::pdf::syntax
