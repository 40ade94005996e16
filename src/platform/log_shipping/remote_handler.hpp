#pragma once
// The queued handler of remote log shipping: converts each record to its shipped JSON form and
// offers it to the worker's queue without waiting. Records that do not fit are dropped; the
// logging caller never sees an error.
//
// Shipped form of one record, keys in this order:
//   {"time": RFC 3339 with offset and nanoseconds when not zero, "level": "INFO",
//    "message": "...", "args": {...}}
// "args" holds the handler's attributes and the record's own, nested under the handler's
// groups, members in byte order of their keys (a later key replaces an earlier one). Values
// without any value and groups without members are left out, members of a group without a key
// are lifted to its parent, and other attributes without a key are left out.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log_shipping/remote_queue.hpp"
#include "platform/logs/handler.hpp"

namespace norvanta::logs {

class RemoteHandler final : public Handler {
 public:
  RemoteHandler(Level level, std::shared_ptr<RemoteRecordQueue> queue);

  bool Enabled(const Context& ctx, Level level) const override;
  // Converts and queues the record; always succeeds.
  Status Handle(const Context& ctx, const Record& record) override;
  HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const override;
  HandlerPtr WithGroup(const std::string& name) const override;

  // The record's shipped JSON form as this handler builds it.
  nlohmann::ordered_json Convert(const Record& record) const;

 private:
  // Attributes attached at one group depth; frames_[0] is the top level.
  struct Frame {
    std::string group;
    std::vector<Attr> attrs;
  };

  Level level_;
  std::shared_ptr<RemoteRecordQueue> queue_;
  std::vector<Frame> frames_;
};

// The "args" object of the given attributes (see above).
nlohmann::ordered_json RemoteArgs(const std::vector<Attr>& attrs);

}  // namespace norvanta::logs
