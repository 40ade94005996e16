#pragma once
// Every record of the process-wide logger at a level or above, as the text handler writes it,
// while in scope; the default logger is put back afterwards.
#include <sstream>
#include <string>

#include "platform/logs/text_handler.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::test_support {

class LogCapture {
 public:
  explicit LogCapture(logs::Level level = logs::Level::Debug) {
    logs::SetDefault(logs::Logger(logs::NewTextHandler(out_, logs::HandlerOptions{level, nullptr})));
  }
  ~LogCapture() { logs::ResetDefault(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace norvanta::test_support
