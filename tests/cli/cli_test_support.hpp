#pragma once
// Shared helpers of the command-line tests: log capture and a fixed clock.
#include <chrono>
#include <sstream>
#include <string>

#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::cli::testing {

// Every record of the default logger at `level` or above as text while in scope.
class CapturedLogs {
 public:
  explicit CapturedLogs(logs::Level level = logs::Level::Debug) {
    logs::SetDefault(logs::Logger(logs::NewTextHandler(out_, logs::HandlerOptions{level, nullptr})));
  }
  ~CapturedLogs() { logs::ResetDefault(); }
  CapturedLogs(const CapturedLogs&) = delete;
  CapturedLogs& operator=(const CapturedLogs&) = delete;
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

inline bool Logged(const CapturedLogs& logs, const std::string& part) {
  return logs.Text().find(part) != std::string::npos;
}

inline std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::sys_days{std::chrono::year{2030} / 6 / 1} + std::chrono::hours(12);
}

}  // namespace norvanta::cli::testing
