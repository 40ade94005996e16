#pragma once
// An error that the server framework itself raises (a body over the size limit, an unknown
// path, a method a path lacks). Returned by a handler without an answer, it is answered with
// its own status and {"message": Message}; any other unanswered error becomes 500.
#include <optional>
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::server {

struct HttpError {
  int Status = 500;
  std::string Message;  // the status text, e.g. "Not Found"
  int RetryAfter = 0;   // seconds, answered as "Retry-After" when not 0

  std::string Text() const { return Message; }
};

// Sentinel, compared with errors::Is: the caller closed or reset its connection while its request
// was read or answered. Not a failure of the server.
extern const Err ErrCallerGone;

// Sentinel: the server is stopping, and ended the request before it was done.
extern const Err ErrServerStopping;

// The HttpError of a status with its reason phrase as message.
HttpError NewHttpError(int status);

// True when `err` is (or wraps) an HttpError, such as a body over the size limit: readers hand
// it back unanswered so that the framework answers its status.
bool IsHttpError(const Err& err);

// Seconds a request refused because the requests under way hold the memory is told to wait.
inline constexpr int kMemoryRetryAfter = 5;

// The answer to a request whose documents ran past the memory that may hold them (see
// platform/memory/byte_budget.hpp): 413 past the request's own limit, 503 with "Retry-After"
// when the server's budget is full, each with the refusal's message (what the request needed
// more of, and the figure and flag that allowed less); none when `err` holds neither.
std::optional<HttpError> DocumentMemoryRefusal(const Err& err);

// The framework's own answer to an error that no handler answered: a refusal for memory
// (DocumentMemoryRefusal) or the HttpError it holds; none for any other error (answered 500).
std::optional<HttpError> FrameworkAnswer(const Err& err);

}  // namespace norvanta::server
