/*
 * Builds lines from text values and writes them through the line sink if the logger's minimum
 * level allows. The f forms fill their format first and pass the result as a single value to the
 * plain form, which holds the level check. A mutex guards the slot of the process-wide logger,
 * which is created on first use.
 */
#include "platform/logs/legacy_logger.hpp"

#include <mutex>

#include "platform/encoding/hex.hpp"
#include "platform/logs/line_sink.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/logs/trace_keys.hpp"

namespace norvanta::logs::legacy {

std::string FormatLine(std::string_view tag, const LogValues& values) {
  std::string line(tag);
  line += " [";
  // The values may carry a service's texts (an error's message): they go to a terminal.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += ' ';
    line += VisibleText(values[i]);
  }
  line += ']';
  return line;
}

// Walks the format once and takes one value per verb, in order. "a %s b %d" with the single value
// "x" gives "a x b %!d(MISSING)".
std::string Sprintf(std::string_view format, const LogValues& values) {
  // Without values nothing is parsed, so even "%%" stays as two signs.
  if (values.empty()) return std::string(format);
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // flags, width and precision
    size_t j = i + 1;
    while (j < format.size() && std::string_view("+-# 0123456789.").find(format[j]) != std::string_view::npos) ++j;
    if (j >= format.size()) {
      // The format ended before a verb: "50%" with a value gives "50%!(NOVERB)", then the value is
      // listed as extra.
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    // Moves to the verb, so the loop's increment goes on behind it. Flags and width are passed
    // over without effect: "%05d" with "7" gives "7".
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= values.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // Only this line advances next, so "%%" uses up no value.
    const std::string& v = values[next++];
    if (verb == 'q') {
      out += Quote(v);
    } else if (verb == 'x') {
      out += encoding::HexEncode(encoding::AsBytes(v));
    } else {
      out += v;
    }
  }
  // Values left without a verb are listed at the end: "%s" with "x" and "y" gives "x%!(EXTRA
  // string=y)".
  if (next < values.size()) {
    out += "%!(EXTRA";
    for (size_t k = next; k < values.size(); ++k) {
      out += k == next ? " " : ", ";
      out += "string=" + values[k];
    }
    out += ')';
  }
  return out;
}

// Minimum level 0 lets only errors through, 1 adds warnings, 2 info and 3 debug; Error has no
// check.
void ConsoleLogger::Debug(const LogValues& values) {
  if (min_log_level_ >= 3) WriteLine(FormatLine("[DEBUG]", values));
}
void ConsoleLogger::Info(const LogValues& values) {
  if (min_log_level_ >= 2) WriteLine(FormatLine("[INFO]", values));
}
void ConsoleLogger::Warn(const LogValues& values) {
  if (min_log_level_ >= 1) WriteLine(FormatLine("[WARN]", values));
}
void ConsoleLogger::Error(const LogValues& values) { WriteLine(FormatLine("[ERROR]", values)); }

void ConsoleLogger::Debugf(std::string_view format, const LogValues& values) { Debug({Sprintf(format, values)}); }
void ConsoleLogger::Infof(std::string_view format, const LogValues& values) { Info({Sprintf(format, values)}); }
void ConsoleLogger::Warnf(std::string_view format, const LogValues& values) { Warn({Sprintf(format, values)}); }
void ConsoleLogger::Errorf(std::string_view format, const LogValues& values) { Error({Sprintf(format, values)}); }
Err ConsoleLogger::Fatal(const std::string& value) { return FatalError(value); }
Err ConsoleLogger::Fatalf(std::string_view format, const LogValues& values) {
  return FatalError(Sprintf(format, values));
}

std::shared_ptr<Logger> NewConsoleLogger(MinLogLevel min_log_level) {
  return std::make_shared<ConsoleLogger>(min_log_level);
}

std::string ContextText(const Context& ctx) {
  std::string out = "context{";
  // Stays empty until a key is found, so a context with only the second key gets no leading space.
  const char* sep = "";
  for (const ContextKey& key : {logs::kTraceIDLogKey, logs::kSpanIDLogKey}) {
    if (const auto* v = ctx.ValueAs<std::string>(key)) {
      out += sep;
      out += std::string(key.name) + "=" + *v;
      sep = " ";
    }
  }
  return out + "}";
}

namespace {
std::mutex g_mu;
// Never destroyed, as the default logger (logger.cpp): work left running at a stop may log to it
// while the process ends.
std::shared_ptr<Logger>& Slot() {
  static auto* const logger = new std::shared_ptr<Logger>(NewConsoleLogger(3));
  return *logger;
}
}  // namespace

Logger& Log() {
  std::lock_guard lock(g_mu);
  return *Slot();
}

void SetLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_mu);
  // A null logger leaves the current one in place, so Log has an object to refer to.
  if (logger) Slot() = std::move(logger);
}

}  // namespace norvanta::logs::legacy
