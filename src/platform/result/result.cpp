/*
 * Gives error nodes their defaults (no cause, no value, no JSON) and builds plain and wrapping
 * messages on one node type. Copies of an Err share their node, and Is compares nodes, not texts.
 */
#include "platform/result/result.hpp"

#include <nlohmann/json.hpp>

namespace norvanta {

namespace detail {

std::vector<Err> ErrNode::Unwrap() const { return {}; }
const void* ErrNode::Value(const std::type_info&) const { return nullptr; }
const Err* ErrNode::KeptCause() const { return nullptr; }
void ErrNode::WriteJson(nlohmann::ordered_json&) const {}

namespace {

struct MessageNode final : ErrNode {
  MessageNode(std::string m, Err c) : message(std::move(m)), cause(std::move(c)) {}
  std::string Text() const override { return message; }
  std::vector<Err> Unwrap() const override {
    if (cause) return {cause};
    return {};
  }
  std::string message;
  Err cause;
};

}  // namespace
}  // namespace detail

nlohmann::ordered_json Err::Json() const {
  auto out = nlohmann::ordered_json::object();
  if (node_) node_->WriteJson(out);
  return out;
}

Err Err::New(std::string message) { return Err(std::make_shared<detail::MessageNode>(std::move(message), Err())); }

Err Err::Wrapped(std::string message, Err cause) {
  return Err(std::make_shared<detail::MessageNode>(std::move(message), std::move(cause)));
}

Err Err::Wrap(std::string_view prefix, Err cause) {
  std::string text(prefix);
  text += ": ";
  // Read before `cause` is moved on the next line; prefix "open" and cause "no file" give "open:
  // no file".
  text += cause.Text();
  return Wrapped(std::move(text), std::move(cause));
}

namespace errors {

bool Is(const Err& err, const Err& target) {
  // Walk visits no empty error, so an empty target is settled here: it matches only an empty err.
  if (!target) return !err;
  return Walk(err, [&](const Err& e) { return e == target; });
}

}  // namespace errors
}  // namespace norvanta
