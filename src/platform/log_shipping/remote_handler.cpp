/*
 * Turns log records into JSON objects and offers them to a shared queue without waiting. WithAttrs
 * and WithGroup return copies that collect attributes in a stack of frames, one per open group.
 * Convert folds that stack and the record's own attributes into nested groups, which RemoteArgs
 * turns into the "args" object.
 */
#include "platform/log_shipping/remote_handler.hpp"

#include <map>
#include <utility>

#include "platform/logs/text_format.hpp"

namespace norvanta::logs {

namespace {

using Members = std::map<std::string, nlohmann::ordered_json>;

void Collect(const std::vector<Attr>& attrs, Members& out);

// The map hands over its keys sorted, and ordered_json keeps that order.
nlohmann::ordered_json ToObject(Members members) {
  nlohmann::ordered_json obj = nlohmann::ordered_json::object();
  for (auto& [key, value] : members) obj[key] = std::move(value);
  return obj;
}

// Later attributes replace earlier ones of the same key: b=1, a=2, b=3 gives a=2, b=3. A group
// without a key is merged into its parent, and one that ends up empty is left out.
void Collect(const std::vector<Attr>& attrs, Members& out) {
  for (const Attr& a : attrs) {
    if (a.value.kind() == Value::Kind::Group) {
      if (a.key.empty()) {
        Collect(a.value.AsGroup(), out);
        continue;
      }
      Members inner;
      Collect(a.value.AsGroup(), inner);
      if (inner.empty()) continue;
      out[a.key] = ToObject(std::move(inner));
      continue;
    }
    if (a.key.empty() || a.value.IsNil()) continue;
    out[a.key] = a.value.Json();
  }
}

std::string RecordTime(std::chrono::system_clock::time_point t) {
  // A record without a time carries the zero time of the platform's logger.
  if (t == std::chrono::system_clock::time_point{}) return "0001-01-01T00:00:00Z";
  return FormatTime(t, -1);
}

}  // namespace

nlohmann::ordered_json RemoteArgs(const std::vector<Attr>& attrs) {
  Members members;
  Collect(attrs, members);
  return ToObject(std::move(members));
}

// The first frame stands for the top level and has no group name. Convert and WithAttrs call
// frames_.back(), so the list must never be empty.
RemoteHandler::RemoteHandler(Level level, std::shared_ptr<RemoteRecordQueue> queue)
    : level_(level), queue_(std::move(queue)), frames_{Frame{}} {}

bool RemoteHandler::Enabled(const Context&, Level level) const { return LevelInt(level) >= LevelInt(level_); }

nlohmann::ordered_json RemoteHandler::Convert(const Record& record) const {
  // Innermost group first: its own attributes, then the record's; each outer frame holds its
  // attributes followed by the group nested in it.
  std::vector<Attr> inner = frames_.back().attrs;
  inner.insert(inner.end(), record.attrs.begin(), record.attrs.end());
  // With a=1 at the top, b=2 in group g and c=3 on the record, this gives
  // {"a":1,"g":{"b":2,"c":3}}. Index 0 is skipped because it names no group.
  for (size_t i = frames_.size() - 1; i > 0; --i) {
    std::vector<Attr> outer = frames_[i - 1].attrs;
    outer.push_back(Group(frames_[i].group, std::move(inner)));
    inner = std::move(outer);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["time"] = RecordTime(record.time);
  out["level"] = LevelString(record.level);
  out["message"] = record.message;
  out["args"] = RemoteArgs(inner);
  return out;
}

// Reports success even when the record was dropped.
Status RemoteHandler::Handle(const Context&, const Record& record) {
  // A full or closed queue drops the record: logging must never wait for the network.
  (void)queue_->TryPush(Convert(record));
  return {};
}

// Works on a copy, so this handler stays unchanged while both share one queue.
HandlerPtr RemoteHandler::WithAttrs(const std::vector<Attr>& attrs) const {
  auto h = std::make_shared<RemoteHandler>(*this);
  auto& mine = h->frames_.back().attrs;
  mine.insert(mine.end(), attrs.begin(), attrs.end());
  return h;
}

// An empty name opens no group, so later attributes stay at the current level.
HandlerPtr RemoteHandler::WithGroup(const std::string& name) const {
  auto h = std::make_shared<RemoteHandler>(*this);
  if (!name.empty()) h->frames_.push_back(Frame{name, {}});
  return h;
}

}  // namespace norvanta::logs
