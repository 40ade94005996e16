/*
 * Serves a body already in memory through the ReadCloser interface, and drains any ReadCloser into
 * one string. Reads copy from a position that moves towards the end, where they return 0. ReadAll
 * takes an in-memory body's string directly and loops over 64 KiB chunks for other readers.
 */
#include "platform/api/read_closer.hpp"

#include <algorithm>
#include <cstring>

namespace norvanta::api {

namespace {

class BytesReadCloser final : public ReadCloser {
 public:
  explicit BytesReadCloser(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (closed_) return Fail("read on closed body");
    std::size_t n = std::min(size, bytes_.size() - pos_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  Status Close() override {
    closed_ = true;
    std::string().swap(bytes_);
    pos_ = 0;
    return {};
  }

  // The rest of the bytes, handed over rather than copied when none were read yet.
  Result<std::string> TakeRest() {
    if (closed_) return Fail("read on closed body");
    std::string rest = pos_ == 0 ? std::move(bytes_) : bytes_.substr(pos_);
    // A moved-from string has unspecified contents, so it is emptied and the position reset with
    // it: position 4 over 0 bytes would make size() - pos_ in Read wrap around.
    std::string().swap(bytes_);
    pos_ = 0;
    return rest;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<ReadCloser> NewBytesReadCloser(std::string bytes) {
  return std::make_unique<BytesReadCloser>(std::move(bytes));
}

Result<std::string> ReadAll(ReadCloser& reader) {
  if (auto* bytes = dynamic_cast<BytesReadCloser*>(&reader)) return bytes->TakeRest();
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto n = NV_TRY(reader.Read(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

}  // namespace norvanta::api
