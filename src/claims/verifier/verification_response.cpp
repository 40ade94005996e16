/*
 * Orders the events of a verification and turns the result into JSON, both for callers and for log
 * records. The JSON is built from the bottom up: timestamps and identities go into events, and
 * events into the response. Json and LogValue both go through JsonWith, which takes the event list
 * as an argument so that a log record can carry a reduced copy. Since ordered_json keeps insertion
 * order, the order of the initialisers is the order of the keys in the output.
 */
#include "claims/verifier/verification_response.hpp"

#include <algorithm>
#include <utility>

#include "platform/api/time_point.hpp"

namespace norvanta::claims::verifier {

const Err ErrInvalid = Err::New("invalid");

namespace {

using nlohmann::ordered_json;

// The zero time is answered with fixed text before FormatTime is reached, so FormatTime is called
// here only for dates that are set.
std::string DateText(timestamp::TimePoint t) {
  if (timestamp::IsZero(t)) return "0001-01-01T00:00:00Z";
  return ::norvanta::api::FormatTime(t);
}

// An absent claim becomes JSON null, so the "Claim" key is present in an event either way.
ordered_json ClaimJson(const std::optional<claim::Claim>& claim) {
  if (!claim) return nullptr;
  return ordered_json(claim->Document());
}

ordered_json EventsJson(const Events& events) {
  // Starting from array() matters for an empty list: a default-constructed value would be written
  // as null instead of [].
  ordered_json out = ordered_json::array();
  for (const Event& e : events) out.push_back(EventJson(e));
  return out;
}

}  // namespace

bool Events::Less(std::size_t i, std::size_t j) const {
  const Event& ei = (*this)[i];
  const Event& ej = (*this)[j];
  // Guards the front() calls below. An event without timestamps comes before one that has some,
  // and two without any are a tie.
  if (ei.Timestamps.empty() || ej.Timestamps.empty()) {
    return ei.Timestamps.empty() && !ej.Timestamps.empty();
  }
  const timestamp::TimePoint a = ei.Timestamps.front().Date;
  const timestamp::TimePoint b = ej.Timestamps.front().Date;
  // Example: both first dates are 10:00 and the "db" dates are 10:05 for i and 10:02 for j, so j
  // comes first. If either event lacks a "db" timestamp, the final comparison of equal dates gives
  // false both ways, a tie.
  if (a == b) {
    auto db_i = ei.Timestamps.FindDBTimestamp();
    auto db_j = ej.Timestamps.FindDBTimestamp();
    if (db_i && db_j) return db_i->Date < db_j->Date;
  }
  return a < b;
}

void Events::Swap(std::size_t i, std::size_t j) { std::swap((*this)[i], (*this)[j]); }

void Events::Sort() {
  // The order is not a strict weak ordering when first dates tie and only some events have a
  // "db" timestamp, so sort indexes with an algorithm that stays within bounds whatever the
  // comparisons say.
  std::vector<std::size_t> order(size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Only indexes move during the sort. Less reads the events in place through this, so no event
  // may be moved out before the order is final.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t i, std::size_t j) { return Less(i, j); });
  std::vector<Event> sorted;
  sorted.reserve(size());
  // With order {2, 0, 1} the event at 2 is taken first. Each index occurs once, so no event is
  // moved from twice, and the move back below fills the same number of slots.
  for (std::size_t i : order) sorted.push_back(std::move((*this)[i]));
  std::move(sorted.begin(), sorted.end(), begin());
}

ordered_json TimestampJson(const timestamp::Timestamp& t) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, which
  // is also how the nested "Storage" object arises.
  return ordered_json{
      {"FileHash", t.FileHash},
      {"ClaimHash", t.ClaimHash},
      {"Date", DateText(t.Date)},
      {"Storage",
       {{"Name", t.Storage.Name}, {"ContractAddress", t.Storage.ContractAddress}, {"TxHash", t.Storage.TxHash}}}};
}

ordered_json IdentityJson(const identity::Identity& id) {
  return ordered_json{{"ID", id.ID},
                      {"Image", id.Image},
                      {"Title", id.Title},
                      {"Name", id.Name},
                      {"NameVerified", id.NameVerified},
                      {"Email", id.Email},
                      {"EmailVerified", id.EmailVerified},
                      {"Verified", id.Verified},
                      {"VerifiedBy", id.VerifiedBy}};
}

ordered_json EventJson(const Event& e) {
  ordered_json timestamps = ordered_json::array();
  for (const auto& t : e.Timestamps) timestamps.push_back(TimestampJson(t));
  return ordered_json{{"Issuer", e.Issuer ? IdentityJson(*e.Issuer) : ordered_json(nullptr)},
                      {"Timestamps", std::move(timestamps)},
                      {"Claim", ClaimJson(e.Claim)},
                      {"Scope", e.Scope},
                      {"Encrypted", e.Encrypted},
                      {"OnBlockchain", e.OnBlockchain},
                      {"Signature",
                       {{"Jurisdiction", e.Signature.Jurisdiction},
                        {"Level", e.Signature.Level},
                        {"Pkcs7Data", e.Signature.Pkcs7Data}}},
                      {"Note", e.Note}};
}

ordered_json VerificationResponse::Json() const { return JsonWith(Events); }

// The argument replaces only the "Events" entry; "AllEvents", the claims and the flags still come
// from the response itself.
ordered_json VerificationResponse::JsonWith(const verifier::Events& events) const {
  ordered_json claims = ordered_json::array();
  for (const auto& c : Claims) claims.push_back(ordered_json(c.Document()));
  return ordered_json{{"Partial", Partial},
                      {"Valid", Valid},
                      {"IssuerVerified", IssuerVerified},
                      {"Revoked", Revoked},
                      {"Retracted", Retracted},
                      {"OnBlockchain", OnBlockchain},
                      {"Encrypted", Encrypted},
                      {"Authentic", Authentic},
                      {"Verified", Verified},
                      {"FileHash", FileHash},
                      {"Events", EventsJson(events)},
                      {"AllEvents", EventsJson(AllEvents)},
                      {"Claims", std::move(claims)}};
}

logs::Value VerificationResponse::LogValue() const {
  // What an encrypted claim holds is read only with the document's key: its events are logged
  // as they are without it, as AllEvents holds them.
  verifier::Events logged = Events;
  // Works on the copy, so the response keeps its details. The timestamps, the flags and the claim
  // as fetched stay in the logged event.
  for (Event& event : logged) {
    if (!event.Encrypted) continue;
    event.Issuer.reset();
    event.Scope = {};
    event.Signature = {};
    event.Note = {};
  }
  ordered_json whole = JsonWith(logged);
  std::string text = whole.dump();
  // The bound is inclusive: 65536 bytes are still logged whole, 65537 are not. The text and the
  // JSON are moved from only on this return, so text.size() is still right for "json_bytes" below.
  if (text.size() <= kMaxLoggedResponse) return logs::Value::Any(std::move(text), std::move(whole));
  // Past the bound, the flags and counts, and that the rest was left out.
  return logs::Value::Group({
      logs::Bool("partial", Partial),
      logs::Bool("valid", Valid),
      logs::Bool("issuer_verified", IssuerVerified),
      logs::Bool("revoked", Revoked),
      logs::Bool("retracted", Retracted),
      logs::Bool("on_blockchain", OnBlockchain),
      logs::Bool("encrypted", Encrypted),
      logs::Bool("authentic", Authentic),
      logs::Bool("verified", Verified),
      logs::String("file_hash", FileHash),
      logs::Int("events", static_cast<std::int64_t>(Events.size())),
      logs::Int("all_events", static_cast<std::int64_t>(AllEvents.size())),
      logs::Int("claims", static_cast<std::int64_t>(Claims.size())),
      logs::Int("json_bytes", static_cast<std::int64_t>(text.size())),
  });
}

}  // namespace norvanta::claims::verifier
