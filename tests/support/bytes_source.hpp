#pragma once
// A request body made while it is sent from bytes held here, for tests of uploads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/http/message.hpp"

namespace norvanta::test_support {

class BytesSource final : public http::BodySource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void Rewind() override {
    at_ = 0;
    ++rewinds;
  }
  std::size_t Read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

  int rewinds = 0;  // how often the body was started again

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

inline std::shared_ptr<http::BodySource> SourceOf(std::string bytes) {
  return std::make_shared<BytesSource>(std::move(bytes));
}

}  // namespace norvanta::test_support
