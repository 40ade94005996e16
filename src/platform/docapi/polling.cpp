#include "platform/docapi/polling.hpp"

#include <thread>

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

void Pause(const PollTiming& timing, PollTiming::Clock::duration d) {
  if (d <= PollTiming::Clock::duration::zero()) return;
  if (timing.sleep) {
    timing.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

bool AllSigned(const model::FileSignResponse& response) {
  for (const auto& s : response.Signatures) {
    if (s.SignatureValue.empty()) return false;
  }
  return true;
}

Err SolicitationFailed(const Context& ctx, std::string message) {
  return errors::Error{errors::codes::SolicitationFailed, std::move(message), tracing::GetTraceContext(ctx), {}};
}

}  // namespace

Err MissingRequestID(const Context& ctx) {
  return errors::Error{errors::codes::UnknownError, "missing request ID", tracing::GetTraceContext(ctx), {}};
}

Result<model::FileSignResponse> PollUntilDone(const Context& ctx, const std::string& request_id,
                                              const FileStatusHandler& handler, const PollTiming& timing,
                                              PollTiming::Clock::duration max_wait, const PollSteps& steps) {
  const auto deadline = CurrentTime(timing) + max_wait;
  for (;;) {
    if (steps.beforeStatus) steps.beforeStatus(ctx, request_id);
    auto answer = steps.status(ctx, request_id);
    if (!answer) return Fail(errors::HandleAPIError(ctx, answer.error()));
    if (steps.afterStatus) steps.afterStatus(ctx, request_id, answer->Status);
    if (handler) handler(*answer);

    if (answer->Status == "success" && AllSigned(*answer)) return std::move(*answer);
    if (answer->Status != "pending" && answer->Status != "success") {
      // The handler has seen this answer; the caller gets the failure.
      return Fail(SolicitationFailed(ctx, fmt::format("unsucessfull solicitation with status {}", answer->Status)));
    }

    const auto now = CurrentTime(timing);
    if (now + timing.period >= deadline) {
      Pause(timing, deadline - now);
      logs::Warn(ctx, "timeout when soliciting request", {{"request_id", request_id}});
      return Fail(SolicitationFailed(ctx, fmt::format("timeout when soliciting request {}", request_id)));
    }
    Pause(timing, timing.period);
  }
}

}  // namespace detail

}  // namespace norvanta::docapi
