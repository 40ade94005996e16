#pragma once
// ContextPrintingHandler: wraps a handler and adds to each record, after the
// record's own attributes, the attributes that its providers take from the record's context.
// The command line builds it over the text handler with the keys logs::kSpanIDLogKey and
// logs::kTraceIDLogKey, so console lines end with span_id=... trace_id=... ("<nil>" when
// the context holds no trace context).
#include <functional>
#include <memory>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/logs/handler.hpp"

namespace norvanta::logs {

// A function from a context to a list of attributes.
using AttributeProvider = std::function<std::vector<Attr>(const Context&)>;

class ContextPrintingHandler final : public Handler {
 public:
  ContextPrintingHandler(HandlerPtr next, std::shared_ptr<const std::vector<AttributeProvider>> providers);

  bool Enabled(const Context& ctx, Level level) const override;
  Status Handle(const Context& ctx, const Record& record) override;
  // The providers are shared with the derived handler, not copied.
  HandlerPtr WithAttrs(const std::vector<Attr>& attrs) const override;
  HandlerPtr WithGroup(const std::string& name) const override;

 private:
  HandlerPtr next_handler_;
  std::shared_ptr<const std::vector<AttributeProvider>> attribute_providers_;
};

// One provider that, for each key in order, looks the key up among the context's values (under
// the key's own kind, so a plain text key with the same name does not match) and yields an
// attribute named by the key's text holding what it found (texts, numbers, booleans, Value),
// or no value when there is none.
AttributeProvider AddAttributeProvidersFromKeys(std::vector<ContextKey> keys);

std::shared_ptr<ContextPrintingHandler> NewContextPrintingHandler(HandlerPtr next, std::vector<ContextKey> keys);

// The log value of a context entry (std::string, const char*, integers, double, bool,
// logs::Value; anything else gives an Any value "<unprintable>").
Value ValueFromAny(const std::any& v);

}  // namespace norvanta::logs
