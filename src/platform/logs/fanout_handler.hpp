#pragma once
// Fan-out: hands each record to every handler that is enabled for its level (the console and
// the remote shipper), each receiving its own copy. Enabled when any handler is.
#include <vector>

#include "platform/logs/handler.hpp"

namespace norvanta::logs {

class FanoutHandler final : public Handler {
 public:
  explicit FanoutHandler(std::vector<HandlerPtr> handlers);

  bool Enabled(const Context& ctx, Level level) const override;
  // Every enabled handler is called; the first error is returned.
  Status Handle(const Context& ctx, const Record& record) override;
  HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const override;
  HandlerPtr WithGroup(const std::string& name) const override;

  const std::vector<HandlerPtr>& handlers() const { return handlers_; }

 private:
  std::vector<HandlerPtr> handlers_;
};

std::shared_ptr<FanoutHandler> NewFanoutHandler(std::vector<HandlerPtr> handlers);

}  // namespace norvanta::logs
