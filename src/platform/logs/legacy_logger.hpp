#pragma once
// The earlier line logger: four levels behind the interface `Logger`, one process-wide value
// (replaced, if at all, at start-up), a consoleLogger whose minimum level is 3 (every level
// writes). Lines go to the line sink (line_sink.hpp):
//   [INFO] [a 1]
// Values are passed in their default text form; use legacy::Values(...) to convert:
//   logs::legacy::Log().Info(logs::legacy::Values("lock acquired", id));
//   logs::legacy::Log().Infof("lock %s renewed", logs::legacy::Values(id));
// The f forms take a printf-style format of the platform ("%s", "%d", "%v", "%q", "%%"; the
// values are already texts): with values the filled text, else the format unchanged.
// Fatal and Fatalf write nothing: they give the failure that ends the current operation, which
// the caller returns up to its recovery point (for a command, the command line):
//   return Fail(logs::legacy::Log().Fatalf("lock %s lost", logs::legacy::Values(id)));
// The Ctx forms put the request context's text form in front of the values, every level
// passing (the package-wide logger's minimum level):
//   logs::legacy::InfoCtx(ctx, "renew job scheduled in", delay);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/result/result.hpp"

namespace norvanta::logs::legacy {

using MinLogLevel = std::uint32_t;
using LogValues = std::vector<std::string>;

// The error value of the failures Fatal and Fatalf give; its text is the value.
class FatalError {
 public:
  explicit FatalError(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  std::string Text() const { return value_; }

 private:
  std::string value_;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(const LogValues& values) = 0;
  virtual void Debugf(std::string_view format, const LogValues& values = {}) = 0;
  virtual void Error(const LogValues& values) = 0;
  virtual void Errorf(std::string_view format, const LogValues& values = {}) = 0;
  [[nodiscard]] virtual Err Fatal(const std::string& value) = 0;
  [[nodiscard]] virtual Err Fatalf(std::string_view format, const LogValues& values = {}) = 0;
  virtual void Info(const LogValues& values) = 0;
  virtual void Infof(std::string_view format, const LogValues& values = {}) = 0;
  virtual void Warn(const LogValues& values) = 0;
  virtual void Warnf(std::string_view format, const LogValues& values = {}) = 0;
};

class ConsoleLogger final : public Logger {
 public:
  explicit ConsoleLogger(MinLogLevel min_log_level) : min_log_level_(min_log_level) {}
  void Debug(const LogValues& values) override;
  void Debugf(std::string_view format, const LogValues& values = {}) override;
  void Error(const LogValues& values) override;
  void Errorf(std::string_view format, const LogValues& values = {}) override;
  [[nodiscard]] Err Fatal(const std::string& value) override;
  [[nodiscard]] Err Fatalf(std::string_view format, const LogValues& values = {}) override;
  void Info(const LogValues& values) override;
  void Infof(std::string_view format, const LogValues& values = {}) override;
  void Warn(const LogValues& values) override;
  void Warnf(std::string_view format, const LogValues& values = {}) override;

 private:
  MinLogLevel min_log_level_;
};

std::shared_ptr<Logger> NewConsoleLogger(MinLogLevel min_log_level);

// The process-wide logger (initially a ConsoleLogger with minimum level 3).
Logger& Log();
void SetLogger(std::shared_ptr<Logger> logger);

// "[LEVEL] [v1 v2]": the line a level tag and values make (no line break).
std::string FormatLine(std::string_view tag, const LogValues& values);
// The f forms' text: format filled with the values ("%s", "%v", "%d", "%q", "%x", "%%"), or
// the format unchanged when there are no values.
std::string Sprintf(std::string_view format, const LogValues& values);

// Each value in its default text form (texts as they are, numbers, true/false, errors by their
// text, values with Text() or String()).
template <class... Ts>
LogValues Values(const Ts&... vs) {
  return LogValues{ToValue(vs).Text()...};
}

// The text form of a request context as the first value of a line: "context" followed by the
// trace id and span id it carries for the structured log ("context{trace_id=... span_id=...}"),
// "context{}" when it carries none.
std::string ContextText(const Context& ctx);

template <class... Ts>
void InfoCtx(const Context& ctx, const Ts&... vs) {
  Log().Info(Values(ContextText(ctx), vs...));
}
template <class... Ts>
void WarnCtx(const Context& ctx, const Ts&... vs) {
  Log().Warn(Values(ContextText(ctx), vs...));
}
template <class... Ts>
void ErrorCtx(const Context& ctx, const Ts&... vs) {
  Log().Error(Values(ContextText(ctx), vs...));
}

}  // namespace norvanta::logs::legacy
