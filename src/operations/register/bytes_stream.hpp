#pragma once
// A readable, seekable stream over bytes that several streams share, each reading them where
// they lie.
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <spanstream>
#include <sstream>
#include <string>
#include <string_view>

#include "pdf/reader/stream_input.hpp"

namespace norvanta::operations {

class SharedBytesStream : public std::istream {
 public:
  explicit SharedBytesStream(std::shared_ptr<const std::string> bytes)
      : std::istream(nullptr),
        bytes_(std::move(bytes)),
        buffer_(std::span<char>(const_cast<char*>(bytes_->data()), bytes_->size()), std::ios::in) {
    rdbuf(&buffer_);
  }

  const std::shared_ptr<const std::string>& bytes() const { return bytes_; }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::spanbuf buffer_;  // opened for reading only: the shared bytes are never written
};

// A stream of its own over the bytes.
inline std::shared_ptr<std::istream> StreamOver(std::shared_ptr<const std::string> bytes) {
  return std::make_shared<SharedBytesStream>(std::move(bytes));
}
inline std::shared_ptr<std::istream> StreamOver(std::string bytes) {
  return StreamOver(std::make_shared<const std::string>(std::move(bytes)));
}

// A stream of its own over the bytes, taking them over: the only holder of the stream may hand
// them on (a preparation's or a signature's update is appended where they lie) instead of
// copying them.
inline std::shared_ptr<std::istream> StreamTakingOver(std::string bytes) {
  return std::make_shared<pdf::reader::TakeableDocument>(std::move(bytes));
}

using pdf::reader::HeldBytes;

}  // namespace norvanta::operations
