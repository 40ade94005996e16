/*
 * Repeats status requests until one brings a final answer. PollUntilDone hands PollEvery an
 * attempt, which fetches and judges one answer, and a function that makes the deadline error;
 * PollEvery owns the clock, the deadline and the pauses. An attempt reports only done or not done,
 * so the finished answer reaches the caller through a local optional.
 */
#include "platform/docapi/polling.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/errors/error.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::docapi {

namespace detail {

namespace {

PollTiming::Clock::time_point CurrentTime(const PollTiming& timing) {
  return timing.now ? timing.now() : PollTiming::Clock::now();
}

// A pause of the polling: the context's own (or the timing's, for tests); fails once the context
// is cancelled.
Status Pause(const Context& ctx, const PollTiming& timing, PollTiming::Clock::duration d) {
  // The duration is zero or negative when an attempt ran past the deadline; the sleep is then
  // skipped, but cancellation is still checked.
  if (d > PollTiming::Clock::duration::zero()) {
    if (timing.sleep) {
      timing.sleep(d);
    } else if (!ctx.SleepFor(d)) {
      return Fail(ctx.Error());
    }
  }
  // Needed after timing.sleep, which knows nothing of the context.
  if (Err e = ctx.Error()) return Fail(e);
  return {};
}

bool AllSigned(const model::FileSignResponse& response) {
  // An empty list counts as all signed.
  for (const auto& s : response.Signatures) {
    if (s.SignatureValue.empty()) return false;
  }
  return true;
}

Err SolicitationFailed(const Context& ctx, std::string message) {
  return errors::Error{errors::codes::kSolicitationFailed, std::move(message), tracing::GetTraceContext(ctx), {}};
}

}  // namespace

Err MissingRequestID(const Context& ctx) {
  return errors::Error{errors::codes::kUnknownError, "missing request ID", tracing::GetTraceContext(ctx), {}};
}

Result<model::FileSignResponse> PollUntilDone(const Context& ctx, const std::string& request_id,
                                              const FileStatusHandler& handler, const PollTiming& timing,
                                              PollTiming::Clock::duration max_wait, const PollSteps& steps) {
  // Filled just before the attempt answers true, the one way PollEvery succeeds, so the
  // dereference at the end is valid.
  std::optional<model::FileSignResponse> done;
  NV_TRY(PollEvery(
      ctx, timing, max_wait,
      [&]() -> Result<bool> {
        if (steps.beforeStatus) steps.beforeStatus(ctx, request_id);
        auto answer = steps.status(ctx, request_id);
        // One failed status request ends the polling; it is not retried.
        if (!answer) return Fail(errors::HandleAPIError(ctx, answer.error()));
        if (steps.afterStatus) steps.afterStatus(ctx, request_id, answer->Status);
        if (handler) handler(*answer);
        // A "success" that still lacks a signature value falls through to false and is polled
        // again.
        if (answer->Status == "success" && AllSigned(*answer)) {
          done = std::move(*answer);
          return true;
        }
        if (answer->Status != "pending" && answer->Status != "success") {
          // The handler has seen this answer; the caller gets the failure.
          return Fail(SolicitationFailed(ctx, fmt::format("unsucessfull solicitation with status {}", answer->Status)));
        }
        return false;
      },
      [&] {
        logs::Warn(ctx, "timeout when soliciting request", {{"request_id", request_id}});
        return SolicitationFailed(ctx, fmt::format("timeout when soliciting request {}", request_id));
      }));
  return std::move(*done);
}

}  // namespace detail

Status PollEvery(const Context& ctx, const PollTiming& timing, PollTiming::Clock::duration max_wait,
                 const std::function<Result<bool>()>& attempt, const std::function<Err()>& timed_out) {
  const auto deadline = detail::CurrentTime(timing) + max_wait;
  for (;;) {
    if (Err e = ctx.Error()) return Fail(e);
    auto done = NV_TRY(attempt());
    if (done) return {};
    const auto now = detail::CurrentTime(timing);
    // With a period of 2 s, a max_wait of 120 s and instant attempts, the last attempt starts at
    // 118 s: 118 + 2 reaches 120, so the remaining 2 s are waited out and timed_out() follows. A
    // cancellation during that wait returns the context's error instead.
    if (now + timing.period >= deadline) {
      NV_TRY(detail::Pause(ctx, timing, deadline - now));
      return Fail(timed_out());
    }
    NV_TRY(detail::Pause(ctx, timing, timing.period));
  }
}

}  // namespace norvanta::docapi
