#pragma once
// Captures every record of the process-wide logger at a level or above as text lines while in
// scope, then restores the initial logger. Records may come from other threads (servers under
// test); reading the text is safe meanwhile.
#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::test_support {

class LogCapture {
 public:
  explicit LogCapture(logs::Level level = logs::Level::Debug) : out_(&buffer_) {
    logs::SetDefault(logs::Logger(logs::NewTextHandler(out_, logs::HandlerOptions{level, nullptr})));
  }
  ~LogCapture() { logs::ResetDefault(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::lock_guard lock(buffer_.mu);
    return buffer_.text;
  }
  // Waits until the text holds `needle`; false when it does not within `timeout`.
  bool WaitFor(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::minutes(2)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  struct Buffer final : std::streambuf {
    mutable std::mutex mu;
    std::string text;
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard lock(mu);
        text.push_back(static_cast<char>(c));
      }
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mu);
      text.append(s, static_cast<std::size_t>(n));
      return n;
    }
  };
  Buffer buffer_;
  std::ostream out_;
};

}  // namespace norvanta::test_support
