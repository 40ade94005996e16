/*
 * Writes one warning per call under the given trace; both public functions go through Record and
 * differ in message, reason and limit.
 */
#include "server/refusal_record.hpp"

#include <string>

#include "platform/logs/logger.hpp"

namespace norvanta::server {

namespace {

void Record(const Context& answer_trace, std::string_view message, std::string_view reason,
            std::optional<std::uint64_t> limit) {
  // Tests whether a limit was given, not its value: a limit of 0 is still logged.
  if (limit) {
    logs::Warn(answer_trace, message, {{"reason", std::string(reason)}, {"limit", *limit}});
  } else {
    logs::Warn(answer_trace, message, {{"reason", std::string(reason)}});
  }
}

}  // namespace

void LogFramingRefusal(const Context& answer_trace, std::string_view reason, std::optional<std::uint64_t> limit) {
  Record(answer_trace, "Request refused for its framing", reason, limit);
}

void LogSlowBody(const Context& answer_trace) {
  Record(answer_trace, "Request body too slow", "too little data within the idle time-out", std::nullopt);
}

}  // namespace norvanta::server
