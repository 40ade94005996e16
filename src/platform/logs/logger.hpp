#pragma once
// The structured logger: a message plus attributes at a level, handed with the caller's
// Context to a handler (so that handlers can add the trace ids of the context).
//
//   logs::Info(ctx, "Got traceparent from request");
//   logs::Warn(ctx, "Unable to parse traceparent header, generating new one",
//              {{"error", err}, {"traceparent", raw}});
//
// The process-wide default logger starts as a handler that writes records at info and above to
// standard error, each line "2006/01/02 15:04:05 INFO msg k=v" (see line_sink.hpp). The
// command line replaces it once at start-up with SetDefault.
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/logs/handler.hpp"
#include "platform/logs/level.hpp"

namespace norvanta::logs {

class Logger {
 public:
  explicit Logger(HandlerPtr handler);

  const HandlerPtr& handler() const { return handler_; }
  Logger With(const std::vector<Attr>& attrs) const;
  Logger WithGroup(const std::string& name) const;
  bool Enabled(const Context& ctx, Level level) const;

  // Builds the record (time now) only when the handler is enabled for the level; errors of the
  // handler are dropped.
  void Log(const Context& ctx, Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void Log(const Context& ctx, Level level, std::string_view msg, const std::vector<Attr>& attrs) const;

  void Debug(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(ctx, Level::Debug, msg, attrs);
  }
  void Info(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(ctx, Level::Info, msg, attrs);
  }
  void Warn(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(ctx, Level::Warn, msg, attrs);
  }
  void Error(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(ctx, Level::Error, msg, attrs);
  }

 private:
  HandlerPtr handler_;
};

// The process-wide default logger.
Logger Default();
// Replaces the default logger. From then on the legacy line sink hands its lines to this
// logger as info records (line_sink.hpp). Safe to call from any task.
void SetDefault(Logger logger);
// Restores the initial default logger (standard error, info and above) and the sink's direct
// writing; for tests.
void ResetDefault();
// The handler of the initial default logger.
HandlerPtr InitialDefaultHandler();

// Logging through the default logger.
void Log(const Context& ctx, Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
void Log(const Context& ctx, Level level, std::string_view msg, const std::vector<Attr>& attrs);
void Debug(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {});
void Info(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {});
void Warn(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {});
void Error(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs = {});

}  // namespace norvanta::logs
