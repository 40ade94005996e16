/*
 * Checks a prescription's stored events against their signatures and against the detail that the
 * API reports. Signatures are verified first, using freshly fetched roots; then come the
 * recomputed chain hash, the storage version, the newest event's own hash and signature payload,
 * and last the server's own report. The first mismatch ends the check with an error that carries
 * the tampering marker.
 */
#include "operations/erx/event_authenticity.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "operations/erx/event_chain.hpp"
#include "operations/erx/jws.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::operations::erx {

const Err ErrERxTamperingDetected = Err::New("eRx tampering detected");

namespace {

// The marker is wrapped as well as quoted, so a finding can be told from other failures without
// matching its text.
Err Finding(std::string text) {
  return Err::Wrapped(text + ": " + ErrERxTamperingDetected.Text(), ErrERxTamperingDetected);
}

// The detail as a log value, without lock reasons.
logs::Value DetailLogValue(const api::PrescriptionDetail& detail) {
  // The events go in only as a count, which keeps their contents out of the log.
  std::vector<logs::Attr> attrs = {{"last_event_hash", detail.LastEventHash},
                                   {"version", detail.Version},
                                   {"events_count", static_cast<std::int64_t>(detail.Events.size())},
                                   {"locked", detail.PrescriptionData.Locked}};
  if (detail.TamperingReport) {
    attrs.push_back({"tampering_report",
                     logs::Value::Group({{"expected_chain_hash", detail.TamperingReport->ExpectedChainHash},
                                         {"reconstructed_chain_hash", detail.TamperingReport->ReconstructedChainHash},
                                         {"message", detail.TamperingReport->Message}})});
  }
  return logs::Value::Group(std::move(attrs));
}

}  // namespace

Status checkEventAuthenticityAndIntegrity(const Context& ctx, const RootCertificatesFetcher& fetch_roots,
                                          std::string_view prescription_id, std::string_view storage_version,
                                          std::span<const Event> events, const api::PrescriptionDetail& detail,
                                          const Certificate* replacement) {
  (void)prescription_id;
  // Both conditions must hold: one event with a hash or signature, or a last hash from the API,
  // leads to the full check. all_of is true for no events, so an empty log with no API hash passes
  // here.
  if (detail.LastEventHash.empty() &&
      std::all_of(events.begin(), events.end(), [](const Event& e) { return e.predatesTamperProofing(); })) {
    return {};
  }

  // The roots come from a function, not a ready list, so an early return above costs no fetch.
  auto pems = NV_TRY(fetch_roots(ctx));
  std::vector<Certificate> roots;
  for (const std::string& pem : pems) {
    // One root that cannot be parsed fails the whole check; it is not skipped in favour of the
    // others.
    auto root = parseX509Certificate(pem);
    if (!root) {
      logs::Error(ctx, "Failed to parse root certificates for event certificate chain verification.",
                  {{"pem_bytes", fmt::format("{}", fmt::join(pems, "\n"))},
                   {"certs_count", static_cast<std::int64_t>(pems.size())},
                   {"error", root.error()}});
      return Fail(Err::Wrap("could not parse event signing root certificates", root.error()));
    }
    roots.push_back(std::move(*root));
  }

  NV_TRY(verifyEventsAuthenticity(ctx, roots, events, replacement));

  // The API's last hash must equal two values: the one recomputed here over all events, and the
  // one stored in the newest event, compared further down.
  auto recomputed = NV_TRY(hashEventsChain(events));
  if (recomputed != detail.LastEventHash) {
    return Fail(Finding(fmt::format("recomputed chain hash {} does not match the event chain hash from API {}",
                                    logs::Quote(recomputed), logs::Quote(detail.LastEventHash))));
  }
  if (storage_version != detail.Version) {
    return Fail(Finding(fmt::format("latest event version from storage {} does not match version from API {}",
                                    logs::Quote(storage_version), logs::Quote(detail.Version))));
  }
  // With no events the API hash is known to be non-empty here, or the early return would have been
  // taken. The blank event's empty hash then differs from it, so a log missing from storage is
  // reported as tampering.
  Event newest = events.empty() ? Event{} : events.back();
  if (newest.ChainHash != detail.LastEventHash) {
    return Fail(
        Finding(fmt::format("latest event chain hash from storage {} does not match the event chain hash from API {}",
                            logs::Quote(newest.ChainHash), logs::Quote(detail.LastEventHash))));
  }
  auto jws = ParseCompactJWS(newest.Signature);
  if (!jws) return Fail(Err::Wrap("could not parse event signature", jws.error()));
  auto payload = newest.hashToSignaturePayload();
  if (!payload) return Fail(Err::Wrap("could not hash event to expected signature payload", payload.error()));
  // Ties the signature to this event's content: a payload signed for a different event would hold
  // another hash. The chain hash and signature are left out of the hash compared here.
  if (jws->payload != *payload) {
    return Fail(Finding(fmt::format("latest event hash from storage {} does not match its signature payload {}",
                                    logs::Quote(newest.ChainHash), logs::Quote(jws->payload))));
  }
  // Comes last, so a mismatch found locally is reported in preference to the server's finding.
  if (detail.TamperingReport) {
    logs::Error(ctx, "The server detected that the prescription has been tampered with.",
                {{"server_response", DetailLogValue(detail)}});
    return Fail(Finding(fmt::format("the server detected that the prescription has been tampered with: {}",
                                    logs::Quote(detail.TamperingReport->Message))));
  }
  return {};
}

// Supplies what the other overload leaves open: roots fetched through the client and the built-in
// partner intermediate as replacement. The lambda holds client by reference, which suffices
// because it is called before this function returns.
Status checkEventAuthenticityAndIntegrity(const Context& ctx, const api::Client& client,
                                          std::string_view prescription_id, std::string_view storage_version,
                                          std::span<const Event> events, const api::PrescriptionDetail& detail) {
  return checkEventAuthenticityAndIntegrity(
      ctx, [&client](const Context& c) { return client.FetchERxRootSigningCertificate(c); }, prescription_id,
      storage_version, events, detail, BuiltInPartnerIntermediate());
}

}  // namespace norvanta::operations::erx
