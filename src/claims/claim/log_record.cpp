/*
 * Turns a message and its JSON attributes into one record of the default logger. LogRecord asks
 * whether the level is enabled before it converts anything; ToValue then keeps scalars typed and
 * passes other kinds, such as arrays and objects, as text together with an ordered tree parsed
 * from it.
 */
#include "claims/claim/log_record.hpp"

#include <cstdint>

#include "platform/context/context.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::claim {
namespace {

logs::Level ToLevel(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return logs::Level::Debug;
    case LogLevel::Info: return logs::Level::Info;
    case LogLevel::Warn: return logs::Level::Warn;
    case LogLevel::Error: return logs::Level::Error;
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast.
  return logs::Level::Info;
}

logs::Value ToValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return logs::Value::String(v.get<std::string>());
    case nlohmann::json::value_t::boolean: return logs::Value::Bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return logs::Value::Int64(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return logs::Value::Uint64(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return logs::Value::Float64(v.get<double>());
    case nlohmann::json::value_t::null: return logs::Value::Nil();
    default: {
      // Documents may hold text that is not UTF-8; it is replaced in the logged form.
      std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // Parsing with exceptions off gives a discarded value on failure, so logging does not throw
      // a parse error here.
      return logs::Value::Any(text, nlohmann::ordered_json::parse(text, nullptr, false));
    }
  }
}

}  // namespace

void LogRecord(LogLevel level, std::string_view message, std::vector<LogAttr> attrs) {
  const Context ctx = Context::Background();
  logs::Logger logger = logs::Default();
  // Leaving here spares a disabled level the dump and second parse of its attributes.
  if (!logger.Enabled(ctx, ToLevel(level))) return;
  std::vector<logs::Attr> converted;
  converted.reserve(attrs.size());
  for (auto& attr : attrs) converted.emplace_back(std::move(attr.key), ToValue(attr.value));
  logger.Log(ctx, ToLevel(level), message, converted);
}

}  // namespace norvanta::claims::claim
