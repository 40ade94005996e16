#pragma once
// The handler interface of the structured logger. Handlers are shared (std::shared_ptr) and
// must be safe for concurrent use; derived handlers (WithAttrs, WithGroup) are new objects.
//
// A handler is asked `Enabled` first; only enabled records reach `Handle`. `Handle` must not
// change the caller's record (take a copy to add attributes). Implement this interface for
// other sinks (the remote log shipper is a queued handler that never blocks in Handle).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/logs/level.hpp"
#include "platform/logs/record.hpp"
#include "platform/result/result.hpp"

namespace norvanta::logs {

class Handler;
using HandlerPtr = std::shared_ptr<Handler>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const Context& ctx, Level level) const = 0;
  virtual Status Handle(const Context& ctx, const Record& record) = 0;
  // A handler whose records carry these attributes in front of their own (qualified by the
  // groups opened so far).
  virtual HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const = 0;
  // A handler that qualifies later attributes by the group name ("name.key" in text form).
  virtual HandlerPtr WithGroup(const std::string& name) const = 0;
};

// Options of the built-in handlers.
struct HandlerOptions {
  // Records below this level are not written.
  Level level = Level::Info;
  // Optional rewriting of each non-group attribute (the built-in "time", "level" and "msg"
  // included, with no groups); returning nullopt drops the attribute. Used by tests to drop
  // the time; the program runs without it.
  std::function<std::optional<Attr>(const std::vector<std::string>& groups, const Attr& attr)> replace_attr;
};

}  // namespace norvanta::logs
