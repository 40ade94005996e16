/*
 * Builds one line of text from a record and writes it to a stream. Format puts time, level and
 * message first, then FormatAttrs adds the pairs that WithAttrs rendered earlier and those of the
 * record, with AppendAttr flattening groups into dotted keys. WithAttrs and WithGroup change a
 * copy, never the handler itself; the copies share the Sink, so one mutex orders the writes of
 * them all.
 */
#include "platform/logs/text_handler.hpp"

#include "platform/logs/text_format.hpp"

namespace norvanta::logs {

namespace {

std::string QuoteIfNeeded(std::string_view s) { return NeedsQuoting(s) ? Quote(s) : std::string(s); }

std::string ValueText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
      return QuoteIfNeeded(v.AsString());
    case Value::Kind::Any:
      return v.IsNil() ? std::string("<nil>") : QuoteIfNeeded(v.AnyText());
    case Value::Kind::Group:
      return QuoteIfNeeded(v.Text());
    // Other kinds skip the quoting test, so one whose text can hold a blank needs a case of its
    // own.
    default:
      return v.Text();
  }
}

}  // namespace

TextHandler::TextHandler(std::ostream& out, HandlerOptions options)
    : sink_(std::make_shared<Sink>()), options_(std::make_shared<const HandlerOptions>(std::move(options))) {
  sink_->out = &out;
}

std::shared_ptr<TextHandler> NewTextHandler(std::ostream& out, HandlerOptions options) {
  return std::make_shared<TextHandler>(out, std::move(options));
}

bool TextHandler::Enabled(const Context&, Level level) const {
  return static_cast<int>(level) >= static_cast<int>(options_->level);
}

void TextHandler::AppendAttr(std::string& line, const std::string& prefix, const std::vector<std::string>& groups,
                             const Attr& in) const {
  if (in.value.kind() == Value::Kind::Group) {
    const auto& members = in.value.AsGroup();
    if (members.empty()) return;
    if (in.key.empty()) {
      for (const Attr& m : members) AppendAttr(line, prefix, groups, m);
      return;
    }
    // The prefix names the pair in the line, while groups is the path told to replace_attr, so
    // both must grow together. Group req under "g." with member id=7 gives g.req.id=7.
    std::vector<std::string> inner = groups;
    inner.push_back(in.key);
    for (const Attr& m : members) AppendAttr(line, prefix + in.key + ".", inner, m);
    return;
  }
  Attr attr = in;
  if (options_->replace_attr) {
    auto replaced = options_->replace_attr(groups, attr);
    if (!replaced) return;
    attr = std::move(*replaced);
    if (attr.value.kind() == Value::Kind::Group) {
      // A group put in place is flattened too, and its members pass through replace_attr in turn,
      // so the callback must stop returning groups at some depth.
      AppendAttr(line, prefix, groups, attr);
      return;
    }
  }
  if (attr.IsEmpty()) return;
  if (!line.empty()) line += ' ';
  line += QuoteIfNeeded(prefix + attr.key);
  line += '=';
  line += ValueText(attr.value);
}

std::string TextHandler::Format(const Record& record) const {
  std::string line;
  static const auto* const no_groups = new std::vector<std::string>();  // outlives threads that log at exit
  auto builtin = [&](Attr a) {
    if (options_->replace_attr) {
      auto r = options_->replace_attr(*no_groups, a);
      if (!r) return;
      a = std::move(*r);
    }
    if (a.IsEmpty()) return;
    if (!line.empty()) line += ' ';
    line += QuoteIfNeeded(a.key);
    line += '=';
    // The level text goes out without the quoting test, unless replace_attr renamed the key or
    // changed the kind of value.
    if (a.value.kind() == Value::Kind::String && a.key == "level") {
      line += a.value.AsString();
    } else {
      line += ValueText(a.value);
    }
  };
  if (record.time != std::chrono::system_clock::time_point{}) {
    builtin(Attr("time", Value::Time(record.time)));
  }
  builtin(Attr("level", Value::String(LevelString(record.level))));
  builtin(Attr("msg", Value::String(record.message)));
  std::string attrs = FormatAttrs(record.attrs);
  if (!attrs.empty()) {
    if (!line.empty()) line += ' ';
    line += attrs;
  }
  return line;
}

std::string TextHandler::FormatAttrs(const std::vector<Attr>& attrs) const {
  std::string line = preformatted_;
  for (const Attr& a : attrs) AppendAttr(line, prefix_, groups_, a);
  return line;
}

Status TextHandler::Handle(const Context&, const Record& record) {
  // The line is made before the lock is taken, which then covers just the write and the flush.
  std::string line = Format(record);
  line += '\n';
  std::lock_guard lock(sink_->mu);
  sink_->out->write(line.data(), static_cast<std::streamsize>(line.size()));
  sink_->out->flush();
  if (!*sink_->out) {
    // A stream in a failed state refuses further output; once cleared, this record is reported as
    // failed but the next one is tried again.
    sink_->out->clear();
    return Fail("write log record: output failed");
  }
  return {};
}

HandlerPtr TextHandler::WithAttrs(const std::vector<Attr>& attrs) const {
  auto h = std::make_shared<TextHandler>(*this);
  std::string more;
  // Rendered once here, under the groups open now: a=1, then WithGroup g, then b=2 gives a=1
  // g.b=2, and replace_attr does not see these pairs again.
  for (const Attr& a : attrs) AppendAttr(more, prefix_, groups_, a);
  if (!more.empty()) {
    if (!h->preformatted_.empty()) h->preformatted_ += ' ';
    h->preformatted_ += more;
  }
  return h;
}

HandlerPtr TextHandler::WithGroup(const std::string& name) const {
  auto h = std::make_shared<TextHandler>(*this);
  if (name.empty()) return h;
  h->prefix_ += name + ".";
  h->groups_.push_back(name);
  return h;
}

}  // namespace norvanta::logs
