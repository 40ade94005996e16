#pragma once
// The hash chain of a prescription's event log. It begins at the first event that has a chain
// hash, a signature or a parent hash; within it each event's parent hash is the chain hash of
// the event before it, and its chain hash is computed with that parent hash in place.
#include <span>
#include <string>

#include "operations/erx/event.hpp"

namespace norvanta::operations::erx {

// True when the event belongs to the chain once it has begun (it has a chain hash, a signature
// or a parent hash).
bool IsChained(const Event& event);

// The chain hash of the newest event, recomputed from the events alone (the stored parent and
// chain hashes are not trusted); empty when no event is chained.
Result<std::string> hashEventsChain(std::span<const Event> events);

}  // namespace norvanta::operations::erx
