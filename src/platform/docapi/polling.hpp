#pragma once
// Waiting for the outcome of a request at the service: status requests at a fixed period until
// the work is done, the request failed, or the deadline passed. One loop serves every polling;
// its pauses are the context's, so a cancelled context (Ctrl-C, a Local API caller who left)
// ends a wait at once, not at the next status request.
#include <chrono>
#include <functional>
#include <string>

#include "platform/context/context.hpp"
#include "platform/docapi/model.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi {

// Sees every status answer of a polling, on the polling task.
using FileStatusHandler = std::function<void(const model::FileSignResponse&)>;

// The clock of a polling. Tests put a clock of their own here so that they do not wait.
struct PollTiming {
  using Clock = std::chrono::steady_clock;

  Clock::duration period = std::chrono::seconds(2);  // pause between status requests
  std::function<Clock::time_point()> now;            // the steady clock when empty
  std::function<void(Clock::duration)> sleep;        // the context's sleep when empty
};

// The loop of every polling: `attempt` at once, then again after each `timing.period` while it
// answers false (not done yet). When the next attempt would come at or after `max_wait` from the
// start, the rest of that time is waited out and the polling fails with `timed_out()`. A failed
// attempt ends it with that failure, and a cancelled context with the context's error.
Status PollEvery(const Context& ctx, const PollTiming& timing, PollTiming::Clock::duration max_wait,
                 const std::function<Result<bool>()>& attempt, const std::function<Err()>& timed_out);

namespace detail {

// How one client kind polls: the status request and its log lines.
struct PollSteps {
  // The status of the request with this identifier.
  std::function<Result<model::FileSignResponse>(const Context&, const std::string& request_id)> status;
  // Logged before and after each status request.
  std::function<void(const Context&, const std::string& request_id)> beforeStatus;
  std::function<void(const Context&, const std::string& request_id, const std::string& status)> afterStatus;
};

// How long a sign request is polled when no one has to sign it at a link.
inline constexpr std::chrono::seconds kMaxPollWait{120};

// The polling loop shared by the clients, once the first answer is known to need polling
// (it has a request identifier and is not yet a success). The first status request goes out
// at once; each later one after `timing.period`. Ends with the answer whose status is
// "success" and whose signature values are all present; with "solicitation_failed" for any
// status other than "pending" and "success" or at the deadline (`maxWait` from now); or with
// HandleAPIError of a failed status request.
Result<model::FileSignResponse> PollUntilDone(const Context& ctx, const std::string& request_id,
                                              const FileStatusHandler& handler, const PollTiming& timing,
                                              PollTiming::Clock::duration max_wait, const PollSteps& steps);

// The "missing request ID" error of a first answer without a request identifier.
Err MissingRequestID(const Context& ctx);

}  // namespace detail

}  // namespace norvanta::docapi
