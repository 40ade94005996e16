#pragma once
// The stored event log of a prescription: its location in the prescription storage, its chunks
// (one event as JSON each, oldest first) and its storage version.
#include <string>
#include <string_view>
#include <vector>

#include "operations/erx/event.hpp"
#include "platform/api/client.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations::erx {

// The storage base followed by "/bucket/eprescription/document/" and the prescription id as one
// path segment. Without a storage base (the service's configuration names none) there is no
// such address: Error "unknown_error" "no prescription storage is configured".
Result<std::string> PrescriptionStorageURL(const Context& ctx, std::string_view storage_base,
                                           std::string_view prescription_id);

// The events of a stored body. A chunk that does not decode fails with Error "unknown_error"
// "unable to unmarshal event"; a broken chunk framing with the framing's own error.
Result<std::vector<Event>> DecodeEventLog(const Context& ctx, std::string_view body);

struct EventLog {
  std::vector<Event> events;
  std::string version;  // the storage's "version" metadata; empty when missing
};

// Reads the log with an unauthenticated GET. A prescription the storage does not know or does
// not show (401, 403, 404) has no events and an empty version; other failures are HandleAPIError
// of the failure.
Result<EventLog> fetchERxEvents(const Context& ctx, const api::Client& client, std::string_view storage_base,
                                std::string_view prescription_id);

// The version every write is conditioned on: "0" for a log the storage does not know or show.
Result<std::string> getPrescriptionVersion(const Context& ctx, const api::Client& client, std::string_view storage_base,
                                           std::string_view prescription_id);

}  // namespace norvanta::operations::erx
