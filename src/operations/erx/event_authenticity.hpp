#pragma once
// Whether a stored event log is the one the service wrote: every chained event's certificate
// against the service's event-signing roots at the event's time, the recomputed hash chain, the
// storage version and the newest event against the service's own view, the newest event's
// signature payload, and the service's own tampering report.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "operations/erx/event.hpp"
#include "operations/erx/event_certificates.hpp"
#include "platform/api/client.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations::erx {

// "eRx tampering detected": every tampering finding wraps it.
extern const Err ErrERxTamperingDetected;

// The service's event-signing root certificates as PEM texts.
using RootCertificatesFetcher = std::function<Result<std::vector<std::string>>(const Context&)>;

// Passes, gives a finding that wraps ErrERxTamperingDetected, or fails otherwise (root lookup,
// unparsable roots or signatures, certificate chains, signatures that do not verify).
// `replacement` is the partner intermediate to check matching chain entries as (null: none).
Status checkEventAuthenticityAndIntegrity(const Context& ctx, const RootCertificatesFetcher& fetch_roots,
                                          std::string_view prescription_id, std::string_view storage_version,
                                          std::span<const Event> events, const api::PrescriptionDetail& detail,
                                          const Certificate* replacement);

// The same with the roots of the API client and the built-in partner intermediate.
Status checkEventAuthenticityAndIntegrity(const Context& ctx, const api::Client& client,
                                          std::string_view prescription_id, std::string_view storage_version,
                                          std::span<const Event> events, const api::PrescriptionDetail& detail);

}  // namespace norvanta::operations::erx
