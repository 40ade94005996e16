/*
 * Recomputes an event log's hash chain by skipping the events before the first chained one, then
 * giving each later event the hash just computed as its parent hash.
 */
#include "operations/erx/event_chain.hpp"

namespace norvanta::operations::erx {

bool IsChained(const Event& event) {
  return !event.ChainHash.empty() || !event.Signature.empty() || !event.ParentHash.empty();
}

Result<std::string> hashEventsChain(std::span<const Event> events) {
  std::size_t first = 0;
  while (first < events.size() && !IsChained(events[first])) ++first;
  std::string previous;
  for (std::size_t i = first; i < events.size(); ++i) {
    // Works on a copy, so the caller's stored parent hash stays unchanged.
    Event event = events[i];
    event.ParentHash = previous;
    auto hash = NV_TRY(event.hashForVerification());
    previous = std::move(hash);
  }
  return previous;
}

}  // namespace norvanta::operations::erx
