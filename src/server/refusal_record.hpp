#pragma once
// The records of requests the server refuses for how they are sent (their framing, their size,
// their pace) before their handler could answer: one warning each, carrying the trace of the
// refusal's answer, so that an answer a caller got leads to its record.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/context/context.hpp"

namespace norvanta::server {

// "Request refused for its framing", with the reason, and the limit in bytes of a body refused
// for its size.
void LogFramingRefusal(const Context& answer_trace, std::string_view reason,
                       std::optional<std::uint64_t> limit = std::nullopt);

// "Request body too slow": the body brought too little within the idle time-out.
void LogSlowBody(const Context& answer_trace);

}  // namespace norvanta::server
