#pragma once
// Log records of claim validation, written to the process-wide structured logger without a
// request context. Key material is never handed to a record.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvanta::claims::claim {

enum class LogLevel { Debug, Info, Warn, Error };

struct LogAttr {
  std::string key;
  nlohmann::json value;
};

void LogRecord(LogLevel level, std::string_view message, std::vector<LogAttr> attrs = {});

}  // namespace norvanta::claims::claim
