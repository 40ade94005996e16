// The service's refusals as the clients read them: an answer's status, its Retry-After and its
// body, as "status\nRetry-After\nbody". Whatever they hold, the error keeps the status, and the
// Retry-After it passes on is a delay or an HTTP date (never a text that could end the field it
// is written into), or none.
#include <algorithm>
#include <string>

#include "fuzz_support.hpp"
#include "platform/api/calls.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/errors/error.hpp"
#include "platform/strings/number_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  http::Response answer;
  answer.status = strings::ParseWhole<int>(fields[0]).value_or(500);
  if (answer.status < 400 || answer.status > 599) answer.status = 500;
  answer.header.Set("Retry-After", fields[1]);
  answer.body = std::string(fields[2]);
  for (const Status& refused :
       {api::statusCodeToError(Context(), answer), docapi::statusCodeToError(Context(), answer)}) {
    fuzz::Require(!refused, "an answer of 400 or more is an error");
    const auto failure = errors::GetApiError(refused.error());
    if (!failure) continue;  // an error body that is no record: a plain error
    fuzz::Require(failure->StatusCode == answer.status, "the error keeps the answer's status");
    const std::string& retry_after = failure->RetryAfter;
    const bool delay = !retry_after.empty() && retry_after.size() <= 10 &&
                       std::all_of(retry_after.begin(), retry_after.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool date = retry_after.size() == 29 && retry_after.ends_with(" GMT") &&
                      std::all_of(retry_after.begin(), retry_after.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' ||
                               c == ',' || c == ':';
                      });
    fuzz::Require(retry_after.empty() || delay || date, "a Retry-After passed on is a delay or a date", retry_after);
  }
  return 0;
}
