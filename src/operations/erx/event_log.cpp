/*
 * Locates, fetches and decodes a prescription's stored event log. fetchERxEvents and
 * getPrescriptionVersion both build the address with PrescriptionStorageURL and fetch the same
 * document, but only the first decodes its body. Both take a hidden or unknown log as success and
 * differ in the version they then report.
 */
#include "operations/erx/event_log.hpp"

#include "archive/client/chunks.hpp"
#include "operations/erx/erx_error.hpp"
#include "platform/json/body.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::erx {

namespace {

// 401 and 403 count as absence along with 404, so callers cannot tell a hidden log from a missing
// one.
bool IsHiddenOrUnknown(const Err& err) {
  int status = errors::GetStatusCodeFromError(err);
  return status == 401 || status == 403 || status == 404;
}

std::string VersionOf(const api::FetchedDocument& document) {
  auto it = document.Headers.find("version");
  return it == document.Headers.end() ? std::string() : it->second;
}

}  // namespace

Result<std::string> PrescriptionStorageURL(const Context& ctx, std::string_view storage_base,
                                           std::string_view prescription_id) {
  if (storage_base.empty())
    return Fail(ERxError(ctx, errors::codes::kUnknownError, "no prescription storage is configured"));
  // The id comes from outside (a link or a caller); as one escaped segment it cannot leave the
  // prescription's own location.
  return std::string(storage_base) + "/bucket/eprescription/document/" + urls::PathSegment(prescription_id);
}

Result<std::vector<Event>> DecodeEventLog(const Context& ctx, std::string_view body) {
  std::vector<Event> events;
  // No room is made from the count of records: each one is an event only once it reads as one.
  for (const std::string_view chunk : NV_TRY(archive::client::DecodeChunks(ctx, body))) {
    auto event = json::DecodeRecord<Event>(chunk, memory::AllowanceOf(ctx));
    if (!event) {
      // One unreadable record fails the whole log; a partial list is never returned.
      return Fail(ERxError(ctx, errors::codes::kUnknownError, "unable to unmarshal event", event.error()));
    }
    events.push_back(std::move(*event));
  }
  return events;
}

Result<EventLog> fetchERxEvents(const Context& ctx, const api::Client& client, std::string_view storage_base,
                                std::string_view prescription_id) {
  auto address = NV_TRY(PrescriptionStorageURL(ctx, storage_base, prescription_id));
  auto document = client.FetchDocument(ctx, address);
  if (!document) {
    // The version stays empty here, where getPrescriptionVersion reports "0" for the same answer.
    if (IsHiddenOrUnknown(document.error())) return EventLog{};
    return Fail(errors::HandleAPIError(ctx, document.error()));
  }
  auto events = NV_TRY(DecodeEventLog(ctx, document->Bytes));
  // Events and version come from one response, so they describe the same stored state.
  return EventLog{std::move(events), VersionOf(*document)};
}

Result<std::string> getPrescriptionVersion(const Context& ctx, const api::Client& client, std::string_view storage_base,
                                           std::string_view prescription_id) {
  auto address = NV_TRY(PrescriptionStorageURL(ctx, storage_base, prescription_id));
  auto document = client.FetchDocument(ctx, address);
  if (!document) {
    // Only a hidden or unknown log gives "0"; a document that lacks the metadata gives an empty
    // version.
    if (IsHiddenOrUnknown(document.error())) return std::string("0");
    return Fail(errors::HandleAPIError(ctx, document.error()));
  }
  return VersionOf(*document);
}

}  // namespace norvanta::operations::erx
