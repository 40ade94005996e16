/*
 * Passes a record to several handlers and folds their results into one status. Null entries are
 * skipped when asking and handling, and stay null in derived handlers, so positions in the list
 * are kept.
 */
#include "platform/logs/fanout_handler.hpp"

namespace norvanta::logs {

FanoutHandler::FanoutHandler(std::vector<HandlerPtr> handlers) : handlers_(std::move(handlers)) {}

std::shared_ptr<FanoutHandler> NewFanoutHandler(std::vector<HandlerPtr> handlers) {
  return std::make_shared<FanoutHandler>(std::move(handlers));
}

bool FanoutHandler::Enabled(const Context& ctx, Level level) const {
  for (const auto& h : handlers_) {
    if (h && h->Enabled(ctx, level)) return true;
  }
  return false;
}

Status FanoutHandler::Handle(const Context& ctx, const Record& record) {
  Err first;
  for (const auto& h : handlers_) {
    // The fan-out is enabled as soon as one handler is, so each is asked again here: with handlers
    // at Info and Error, an Info record reaches only the first.
    if (!h || !h->Enabled(ctx, record.level)) continue;
    Record copy = record;
    auto st = h->Handle(ctx, copy);
    // A failure doesn't end the loop; errors after the first are dropped.
    if (!st && !first) first = st.error();
  }
  if (first) return Fail(first);
  return {};
}

HandlerPtr FanoutHandler::WithAttrs(const std::vector<Attr>& attrs) const {
  std::vector<HandlerPtr> derived;
  for (const auto& h : handlers_) derived.push_back(h ? h->WithAttrs(attrs) : nullptr);
  return std::make_shared<FanoutHandler>(std::move(derived));
}

HandlerPtr FanoutHandler::WithGroup(const std::string& name) const {
  std::vector<HandlerPtr> derived;
  for (const auto& h : handlers_) derived.push_back(h ? h->WithGroup(name) : nullptr);
  return std::make_shared<FanoutHandler>(std::move(derived));
}

}  // namespace norvanta::logs
