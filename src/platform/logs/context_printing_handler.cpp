/*
 * Adds values from the context to log records on their way to a wrapped handler. The context is
 * read at each Handle call, so one handler serves requests with different contexts. Deriving with
 * attributes or a group derives the wrapped handler and puts a new wrapper around it. ValueFromAny
 * turns the untyped context entries into log values.
 */
#include "platform/logs/context_printing_handler.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvanta::logs {

ContextPrintingHandler::ContextPrintingHandler(HandlerPtr next,
                                               std::shared_ptr<const std::vector<AttributeProvider>> providers)
    : next_handler_(std::move(next)), attribute_providers_(std::move(providers)) {
  // A null list becomes an empty one, so Handle can dereference the pointer without a check.
  if (!attribute_providers_) attribute_providers_ = std::make_shared<const std::vector<AttributeProvider>>();
}

bool ContextPrintingHandler::Enabled(const Context& ctx, Level level) const {
  return next_handler_->Enabled(ctx, level);
}

Status ContextPrintingHandler::Handle(const Context& ctx, const Record& record) {
  Record copy = record;
  // Providers run in list order, and each appends behind what the earlier ones added.
  for (const auto& provider : *attribute_providers_) copy.AddAttrs(provider(ctx));
  return next_handler_->Handle(ctx, copy);
}

HandlerPtr ContextPrintingHandler::WithAttrs(const std::vector<Attr>& attrs) const {
  return std::make_shared<ContextPrintingHandler>(next_handler_->WithAttrs(attrs), attribute_providers_);
}

// The context attributes join the record in Handle, before the wrapped handler sees it, so an open
// group applies to them too: after the group "req", a key "id" counts as "req.id".
HandlerPtr ContextPrintingHandler::WithGroup(const std::string& name) const {
  return std::make_shared<ContextPrintingHandler>(next_handler_->WithGroup(name), attribute_providers_);
}

Value ValueFromAny(const std::any& v) {
  if (!v.has_value()) return Value::Nil();
  // any_cast matches the exact stored type and converts nothing, which is why each integer width
  // has its own line; a float or a short falls through to the end.
  if (auto* p = std::any_cast<std::string>(&v)) return Value::String(*p);
  // A null pointer becomes an empty text, since a string can't be built from null.
  if (auto* p = std::any_cast<const char*>(&v)) return Value::String(*p ? *p : "");
  if (auto* p = std::any_cast<std::string_view>(&v)) return Value::String(std::string(*p));
  if (auto* p = std::any_cast<Value>(&v)) return *p;
  if (auto* p = std::any_cast<bool>(&v)) return Value::Bool(*p);
  if (auto* p = std::any_cast<int>(&v)) return Value::Int64(*p);
  if (auto* p = std::any_cast<long>(&v)) return Value::Int64(*p);
  if (auto* p = std::any_cast<long long>(&v)) return Value::Int64(*p);
  if (auto* p = std::any_cast<unsigned>(&v)) return Value::Uint64(*p);
  if (auto* p = std::any_cast<unsigned long>(&v)) return Value::Uint64(*p);
  if (auto* p = std::any_cast<unsigned long long>(&v)) return Value::Uint64(*p);
  if (auto* p = std::any_cast<double>(&v)) return Value::Float64(*p);
  return Value::Opaque("<unprintable>");
}

AttributeProvider AddAttributeProvidersFromKeys(std::vector<ContextKey> keys) {
  return [keys = std::move(keys)](const Context& ctx) {
    std::vector<Attr> attrs;
    attrs.reserve(keys.size());
    for (const ContextKey& key : keys) {
      const std::any* found = ctx.Value(key);
      // A key that isn't found still yields its attribute, so the number and order of attributes
      // stay the same for each record.
      attrs.emplace_back(std::string(key.name), found ? ValueFromAny(*found) : Value::Nil());
    }
    return attrs;
  };
}

std::shared_ptr<ContextPrintingHandler> NewContextPrintingHandler(HandlerPtr next, std::vector<ContextKey> keys) {
  auto providers = std::make_shared<const std::vector<AttributeProvider>>(
      std::vector<AttributeProvider>{AddAttributeProvidersFromKeys(std::move(keys))});
  return std::make_shared<ContextPrintingHandler>(std::move(next), std::move(providers));
}

}  // namespace norvanta::logs
