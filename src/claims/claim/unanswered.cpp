/*
 * The mark is a wrapper type local to this unit, which IsUnanswered finds by type along the error
 * chain; its JSON form is the cause's own.
 */
#include "claims/claim/unanswered.hpp"

#include <nlohmann/json.hpp>

namespace norvanta::claims::claim {

namespace {

struct UnansweredLookup {
  Err cause;
  std::string Text() const { return cause.Text(); }
  Err Unwrap() const { return cause; }
  void WriteJson(nlohmann::ordered_json& out) const { out = cause.Json(); }
};

}  // namespace

Err Unanswered(Err cause) { return Err(UnansweredLookup{std::move(cause)}); }

bool IsUnanswered(const Err& err) { return errors::As<UnansweredLookup>(err) != nullptr; }

}  // namespace norvanta::claims::claim
