#pragma once
// How an error text quotes the body of an answer: a service that answers with a large page (an
// HTML error page of megabytes) must not have it repeated whole in every text that reports it.
#include <cstddef>
#include <string>
#include <string_view>

namespace norvanta::errors {

// The most of a body that an error text quotes.
inline constexpr std::size_t kQuotedBodyBytes = 4096;

// The body whole when it is at most kQuotedBodyBytes long; else its first kQuotedBodyBytes (fewer
// where that would split a UTF-8 character) followed by "... (N more bytes)", N being what was
// left out.
std::string QuotedBody(std::string_view body);

}  // namespace norvanta::errors
