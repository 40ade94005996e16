/*
 * Turns a message, level and attributes into a timed record and hands it to a handler. The free
 * functions take a copy of the default logger under a mutex and log after releasing it, so slow
 * handlers don't hold up others. SetDefault swaps that logger and decides whether plain lines are
 * redirected to it.
 */
#include "platform/logs/logger.hpp"

#include <chrono>
#include <mutex>

#include "platform/logs/line_sink.hpp"
#include "platform/logs/text_handler.hpp"

namespace norvanta::logs {

namespace {

// The initial default handler: info and above, "LEVEL msg k=v" through the dated line sink.
class InitialHandler final : public Handler {
 public:
  InitialHandler() = default;
  bool Enabled(const Context&, Level level) const override {
    return static_cast<int>(level) >= static_cast<int>(Level::Info);
  }
  Status Handle(const Context&, const Record& record) override {
    std::string line = LevelString(record.level) + " " + record.message;
    // Attributes and groups added by WithAttrs and WithGroup live in the formatter, not in this
    // handler, so the record's own attributes are all that is passed.
    std::string rest = formatter_->FormatAttrs(record.attrs);
    if (!rest.empty()) line += " " + rest;
    WriteDatedLine(line);
    return {};
  }
  HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const override {
    // The copy shares the formatter only until the next line replaces it; this handler keeps its
    // own.
    auto h = std::make_shared<InitialHandler>(*this);
    // The unchecked cast relies on TextHandler deriving another TextHandler; if it returned a
    // different type, using the result would be undefined.
    h->formatter_ = std::static_pointer_cast<TextHandler>(formatter_->WithAttrs(attrs));
    return h;
  }
  HandlerPtr WithGroup(const std::string& name) const override {
    auto h = std::make_shared<InitialHandler>(*this);
    h->formatter_ = std::static_pointer_cast<TextHandler>(formatter_->WithGroup(name));
    return h;
  }

 private:
  static std::ostream& Null() {
    // A stream without a buffer discards its output. The formatter needs a stream to be
    // constructed, while the text written here goes through WriteDatedLine.
    static auto* const null = new std::ostream(nullptr);
    return *null;
  }
  std::shared_ptr<TextHandler> formatter_ = std::make_shared<TextHandler>(Null());
};

// The default logger and what it reaches are never destroyed: a request thread that a stop left
// running may still log while the process ends and runs its static destructors.
std::mutex g_default_mu;

// One object for the whole process, which lets SetDefault recognise the initial handler by
// comparing pointers.
HandlerPtr& InitialHandlerSlot() {
  static auto* const h = new HandlerPtr(std::make_shared<InitialHandler>());
  return *h;
}

// Default and SetDefault reach this slot while holding g_default_mu.
Logger& DefaultSlot() {
  static auto* const logger = new Logger(InitialHandlerSlot());
  return *logger;
}

}  // namespace

Logger::Logger(HandlerPtr handler) : handler_(std::move(handler)) {}

Logger Logger::With(const std::vector<Attr>& attrs) const {
  // With nothing to add, the copy keeps the same handler.
  if (attrs.empty()) return *this;
  return Logger(handler_->WithAttrs(attrs));
}

Logger Logger::WithGroup(const std::string& name) const {
  if (name.empty()) return *this;
  return Logger(handler_->WithGroup(name));
}

// A null handler counts as disabled, so Log returns before it would dereference it.
bool Logger::Enabled(const Context& ctx, Level level) const { return handler_ && handler_->Enabled(ctx, level); }

void Logger::Log(const Context& ctx, Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  if (!Enabled(ctx, level)) return;
  Record r{std::chrono::system_clock::now(), level, std::string(msg), std::vector<Attr>(attrs)};
  (void)handler_->Handle(ctx, r);
}

void Logger::Log(const Context& ctx, Level level, std::string_view msg, const std::vector<Attr>& attrs) const {
  if (!Enabled(ctx, level)) return;
  Record r{std::chrono::system_clock::now(), level, std::string(msg), attrs};
  (void)handler_->Handle(ctx, r);
}

HandlerPtr InitialDefaultHandler() { return InitialHandlerSlot(); }

Logger Default() {
  std::lock_guard lock(g_default_mu);
  // The returned copy is made before the lock is released, and it keeps its handler alive even if
  // SetDefault replaces the default meanwhile.
  return DefaultSlot();
}

void SetDefault(Logger logger) {
  // Compared before the move below, which takes the handler out of logger.
  bool initial = logger.handler() == InitialHandlerSlot();
  {
    std::lock_guard lock(g_default_mu);
    DefaultSlot() = std::move(logger);
  }
  // Handing lines to the initial handler would only put them back on the sink.
  SetLineSinkRedirected(!initial);
}

// Going through SetDefault also clears the redirect flag, because the handler is the initial one.
void ResetDefault() { SetDefault(Logger(InitialHandlerSlot())); }

void Log(const Context& ctx, Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(ctx, level, msg, attrs);
}
void Log(const Context& ctx, Level level, std::string_view msg, const std::vector<Attr>& attrs) {
  Default().Log(ctx, level, msg, attrs);
}
void Debug(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(ctx, Level::Debug, msg, attrs);
}
void Info(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(ctx, Level::Info, msg, attrs);
}
void Warn(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(ctx, Level::Warn, msg, attrs);
}
void Error(const Context& ctx, std::string_view msg, std::initializer_list<Attr> attrs) {
  Default().Log(ctx, Level::Error, msg, attrs);
}

}  // namespace norvanta::logs
