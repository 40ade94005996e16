/*
 * Takes a signed-prescription link apart, tests it against the service's keys and the event log,
 * and builds the JSON-ready result. VerifyERx drives the work: parsing yields the signed parts,
 * the fetched keys test the signature, and the fetched log and detail feed the hash and
 * authenticity checks. The log is then reduced to its effective events, from which the result
 * takes its dates and actors. A check that finds a mismatch is reported inside the result, while
 * unreadable input or a failed fetch ends the run with an error.
 */
#include "operations/erx/verification.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <set>

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "operations/erx/chmed.hpp"
#include "operations/erx/erx_error.hpp"
#include "operations/erx/event_authenticity.hpp"
#include "operations/erx/event_log.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::erx {

namespace {

using json::Field;
using json::kOmitEmpty;

// Adapter for a one-byte field: the number is read through a wider unsigned, and Empty tells
// kOmitEmpty that 0 means absent.
struct SubstituteIdTypeCodec {
  static void Read(json::FieldReader& r, std::string_view key, std::uint8_t& out) {
    unsigned v = 0;
    r.Unsigned(key, v);
    out = static_cast<std::uint8_t>(v);
  }
  static json::Json Write(std::uint8_t v) { return v; }
  static bool Empty(std::uint8_t v) { return v == 0; }
};

constexpr auto kDispensation =
    json::Describe("DispensationEventRepresentation", Field(&DispensationEventRepresentation::Amount, "amount"),
                   Field(&DispensationEventRepresentation::Timestamp, "timestamp"),
                   Field(&DispensationEventRepresentation::DispensedBy, "dispensed_by"),
                   Field(&DispensationEventRepresentation::MedicineID, "medicine_id"),
                   Field<SubstituteIdTypeCodec>(&DispensationEventRepresentation::MedicineSubstituteIdType,
                                                "substitute_id_type", kOmitEmpty));

constexpr auto kTampering = json::Describe(
    "TamperingDetectionResult", Field(&TamperingDetectionResult::ERxSignatureValid, "prescription_url_valid"),
    Field(&TamperingDetectionResult::ERxHashCheckPassed, "prescription_hash_check_passed"),
    Field(&TamperingDetectionResult::LogsCheckPassed, "logs_check_passed"),
    Field(&TamperingDetectionResult::LogsCheckMessage, "logs_check_message", kOmitEmpty));

using R = EPrescriptionVerificationRepresentation;
// Dispensed, revoked and locked flags carry no kOmitEmpty, so a false is written out; only the
// details that belong to such a state are left out when empty.
constexpr auto kVerification = json::Describe(
    "EPrescriptionVerificationRepresentation", Field(&R::PrescriptionId, "prescription_id"),
    Field(&R::IssuedAt, "issued_at"), Field(&R::IssuedBy, "issued_by"), Field(&R::Valid, "valid"),
    Field(&R::Revoked, "revoked"), Field(&R::Locked, "locked"), Field(&R::LockedAt, "locked_at", kOmitEmpty),
    Field(&R::LockReason, "lock_reason", kOmitEmpty), Field(&R::UnlockReason, "unlock_reason", kOmitEmpty),
    Field(&R::RevokedAt, "revoked_at", kOmitEmpty), Field(&R::RevokedBy, "revoked_by", kOmitEmpty),
    Field(&R::Dispensed, "dispensed"), Field(&R::DispensedAt, "dispensed_at", kOmitEmpty),
    Field(&R::DispensedBy, "dispensed_by", kOmitEmpty),
    Field(&R::PartialDispensations, "partial_dispensations", kOmitEmpty), Field(&R::Events, "events", kOmitEmpty),
    Field(&R::TamperingDetectionResult, "tampering_detection_result"));

// A cancelled event id -> the cancel event naming it.
using CancelMap = std::map<std::string, const Event*>;

// Answers of isCancelled already known, by event id.
using CancelMemo = std::map<std::string, bool>;

// An event counts as cancelled when a cancel by the same actor names it and that cancel is not
// cancelled in turn, and so on along the chain of cancels: each step by the same actor negates
// the answer. The chain ends at an event no cancel names, at a cancel by another actor (logged
// as malformed), at an event seen before (logged as a loop; that event answers false there) or
// at an event whose answer is known. The chain is walked in a loop and the answers of its
// events are kept, so that a long chain of cancels costs neither deep recursion nor time
// quadratic in its length; answers that depend on where a loop was entered are not kept.
bool isCancelled(const Context& ctx, std::set<std::string>& visited, const CancelMap& cancels, const Event& event,
                 CancelMemo& memo) {
  // The path holds the starting event, then its cancel, then the cancel of that cancel. It stores
  // pointers, so the events behind them must stay in place during the walk.
  std::vector<const Event*> path;
  const Event* current = &event;
  bool tail = false;         // the answer of the event after the path's last one
  bool path_ends_it = true;  // the path's last event itself answers false
  bool keep = true;
  for (;;) {
    // Looked up before the visited check, so a chain that runs into one already solved stops here
    // and takes over its answer. The known event is not added to the path.
    if (auto known = memo.find(current->ID); known != memo.end()) {
      tail = known->second;
      path_ends_it = false;
      break;
    }
    // Without this check two cancels naming each other would keep the walk going forever. Here
    // tail keeps its initial false, which stands for the repeated event.
    if (!visited.insert(current->ID).second) {
      logs::Error(ctx, "cancellation events loop detected", {{"event_id", current->ID}});
      path_ends_it = false;
      keep = false;
      break;
    }
    path.push_back(current);
    auto it = cancels.find(current->ID);
    if (it == cancels.end()) break;
    const Event& cancel = *it->second;
    // The foreign cancel is not followed, so the current event stays the last of the path and
    // answers false, just as if no cancel named it.
    if (cancel.Actor != current->Actor) {
      logs::Error(ctx, "found malformed cancellation event (different user then original event)",
                  {{"event_id", cancel.ID}});
      break;
    }
    current = &cancel;
  }
  // Nothing was walked because the first event was already known or already visited, so tail is
  // its own answer.
  if (path.empty()) return tail;
  // Steps from the path's i-th event to the event whose answer is `tail` (or to the last one,
  // which answers false).
  const std::size_t end = path_ends_it ? path.size() - 1 : path.size();
  // An odd distance flips the answer, an even one keeps it. Take A, cancelled by B, which is
  // cancelled by C: end is 2, so A at distance 2 is not cancelled, B at distance 1 is, and C at 0
  // is not. If instead the path holds just A and B is known to be cancelled, tail is true, end is
  // 1, and A comes out as not cancelled.
  auto answer = [&](std::size_t i) { return tail != ((end - i) % 2 == 1); };
  if (keep) {
    for (std::size_t i = 0; i < path.size(); ++i) memo.emplace(path[i]->ID, answer(i));
  }
  return answer(0);
}

// The link's time in the local time zone.
json::Time LocalTime(std::int64_t unix_seconds) {
  // The offset is the one in force at that moment, so summer time follows the link's date and not
  // today's. An offset of 7200 seconds becomes 120 minutes; if the conversion fails, the offset is
  // 0 and the time is shown in UTC.
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  long offset_seconds = localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
  return json::Time(json::Time::TimePoint(std::chrono::seconds(unix_seconds)),
                    std::chrono::minutes(offset_seconds / 60));
}

// Accepts the whole text or nothing. "-5" is read, but "+5", " 5", "5x", an empty text and a
// number too large for 64 bits all fail, because from_chars takes no plus sign or blanks and must
// stop exactly at the end.
Result<std::int64_t> ParseInt64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Fail(fmt::format("not a decimal integer: {}", logs::Quote(text)));
  }
  return value;
}

}  // namespace

nlohmann::ordered_json ToJson(const DispensationEventRepresentation& v) { return json::Write(v, kDispensation); }
nlohmann::ordered_json ToJson(const TamperingDetectionResult& v) { return json::Write(v, kTampering); }
nlohmann::ordered_json ToJson(const EPrescriptionVerificationRepresentation& v) {
  return json::Write(v, kVerification);
}

// Replays the events in the given order, so a later event overwrites the date and actor of an
// earlier one of the same type. It expects the output of calculateEffectiveEvents; a cancelled
// event passed in would be counted. Types without a branch, such as create and cancel, change
// nothing. Locked is not touched here, since VerifyERx takes it from the prescription detail.
void EPrescriptionVerificationRepresentation::updateFromEventsHistory(std::span<const Event> effective_events) {
  for (const Event& event : effective_events) {
    if (event.Type == event_types::kLock) {
      LockedAt = event.Timestamp;
    } else if (event.Type == event_types::kUnlock) {
      // An unlock erases the date of the lock before it, so lock, unlock, lock leaves the date of
      // the last lock.
      LockedAt = json::Time();
    } else if (event.Type == event_types::kRevoke) {
      Revoked = true;
      RevokedAt = event.Timestamp;
      RevokedBy = event.Actor;
    } else if (event.Type == event_types::kFullDispense) {
      Dispensed = true;
      DispensedAt = event.Timestamp;
      DispensedBy = event.Actor;
    } else if (event.Type == event_types::kPartialDispense) {
      // One event can hand out several medicines; each becomes its own entry with the event's time
      // and actor. Entries are appended, so calling this twice on one result would double them.
      for (const api::Dispense& dispense : event.Dispenses) {
        PartialDispensations.push_back(
            {dispense.Amount, event.Timestamp, event.Actor, dispense.ID, dispense.SubstituteIdType});
      }
    }
  }
}

// The events hold their own copies of the reasons, so clearing just the two fields would still
// show them in the JSON. Events must be filled before this runs.
void EPrescriptionVerificationRepresentation::hideLockReasons() {
  LockReason.clear();
  UnlockReason.clear();
  for (Event& event : Events) event.unsetLockAndUnlockReasons();
}

// Works in stages, each with its own input error: the characters, the URL, the fragment, the
// CHMED16A1 text, then the signature. The signature is only decoded here, not verified, and the
// time stays text because formatForHashing must reproduce the signed characters exactly: "007"
// read as a number would come back as "7".
Result<signedERxParts> parseSignedERxParts(const Context& ctx, std::string_view link) {
  // A link is one line: a control character (a trailing line break included) is no URL.
  if (std::any_of(link.begin(), link.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Fail(InputError(ctx, "unable parse input URL", Err::New("invalid control character in URL")));
  }
  // Parsed to reject a malformed URL and to report why; the parts below are cut from the link
  // itself.
  auto url = urls::ParseURL(link);
  if (!url) return Fail(InputError(ctx, "unable parse input URL", url.error()));
  // The fragment as written: the CHMED16A1 text up to the first "&", then the parameters. The
  // parameters are read from their written form, where the signer is form-encoded; unescaping
  // the fragment first would turn an escaped "&", "+" or "%" in a name into something else.
  auto hash_mark = link.find('#');
  // A link without "#" gives an empty fragment, which then fails for lack of an "&".
  std::string_view raw_fragment = hash_mark == std::string_view::npos ? std::string_view() : link.substr(hash_mark + 1);
  auto amp = raw_fragment.find('&');
  if (amp == std::string_view::npos) return Fail(InputError(ctx, "unexpected format of input string"));
  auto text = urls::Unescape(raw_fragment.substr(0, amp), urls::Encoding::Fragment);
  if (!text) return Fail(InputError(ctx, "unable parse input URL", text.error()));
  auto [values, query_error] = urls::ParseQuery(raw_fragment.substr(amp + 1));
  if (query_error) return Fail(InputError(ctx, "unable parse input URL", query_error));

  auto chmed = NV_TRY(loadCHMED16A1(ctx, *text));
  if (!chmed.id) return Fail(InputError(ctx, "missing ePrescription ID"));

  signedERxParts parts;
  // Hashed from the unescaped text, the same one that was loaded above, and not from its written
  // form in the link.
  parts.ContentHash = ContentHash(*text);
  auto signature = encoding::HexDecode(values.Get("s"));
  if (!signature) return Fail(InputError(ctx, "unable to decode signature value", signature.error()));
  parts.Signature.assign(signature->begin(), signature->end());
  parts.PrescriptionID = *chmed.id;
  parts.Signer = values.Get("i");
  parts.Timestamp = values.Get("t");
  return parts;
}

crypto::Digest256 hashSHA256(std::string_view data) {
  crypto::Digest256 digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

crypto::Digest256 hashKeccak256(std::string_view data) { return crypto::Keccak256(data); }

// Keys may arrive with their line breaks written as two characters, so these are turned into real
// ones before the PEM is read. The key must then be an elliptic-curve key encoded as
// SubjectPublicKeyInfo; the PEM label itself is not compared.
Result<PublicKeyPtr> decodePublicKey(const Context& ctx, std::string_view pem) {
  std::string text;
  text.reserve(pem.size());
  for (std::size_t i = 0; i < pem.size(); ++i) {
    // The bound check lets a lone backslash at the very end be copied as it is.
    if (pem[i] == '\\' && i + 1 < pem.size() && pem[i + 1] == 'n') {
      text.push_back('\n');
      ++i;
    } else {
      text.push_back(pem[i]);
    }
  }
  // The BIO reads from text without copying it, so text must outlive it; being declared first, it
  // is destroyed last.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    // OpenSSL keeps its errors in a queue per thread; emptying it keeps this failure from showing
    // up in a later, unrelated call.
    ERR_clear_error();
    return Fail(ERxError(ctx, errors::codes::kUnknownError, "unable to decode public key pem from server"));
  }
  // d2i_PUBKEY moves the pointer it is given, so a second one is used and data keeps the address
  // that has to be freed.
  const unsigned char* p = data;
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, length);
  // The key must fill the block exactly; bytes left over after it make the whole key count as
  // malformed.
  bool whole = key != nullptr && p == data + length;
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (!whole) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    return Fail(ERxError(ctx, errors::codes::kUnknownError, "unable to parse public key from server",
                         Err::New("x509: malformed public key")));
  }
  // Ownership passes to the smart pointer before the type check, so a key of another type is freed
  // on that return too.
  PublicKeyPtr out(key, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
    return Fail(ERxError(ctx, errors::codes::kUnknownError, "expected ECDSA key"));
  }
  return out;
}

// Tries every pair until one verifies: with two digests and three keys that is up to six attempts.
// A key that cannot be decoded is logged and skipped, so it does not hide a good one after it; it
// is decoded, and logged, again for the next digest. An empty key list gives false.
bool validateSignature(const Context& ctx, std::string_view payload, std::span<const DigestFunction> digests,
                       std::span<const api::PublicKey> keys, std::string_view signature) {
  for (DigestFunction digest_of : digests) {
    crypto::Digest256 digest = digest_of(payload);
    for (const api::PublicKey& pem : keys) {
      auto key = decodePublicKey(ctx, pem.Key);
      if (!key) {
        logs::Error(ctx, "Unable to decode public key", {{"error", key.error()}});
        continue;
      }
      std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> vctx(EVP_PKEY_CTX_new(key->get(), nullptr),
                                                                       EVP_PKEY_CTX_free);
      // EVP_PKEY_verify takes the finished digest and does no hashing. It returns 1 for a match, 0
      // for a mismatch and possibly a negative number for an error, so the result is compared with
      // 1 and not used as a truth value.
      bool ok = vctx && EVP_PKEY_verify_init(vctx.get()) == 1 &&
                EVP_PKEY_verify(vctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                digest.data(), digest.size()) == 1;
      ERR_clear_error();
      if (ok) return true;
    }
  }
  return false;
}

// Indexes the cancels first, because a cancel stands after the event it names, then keeps the
// events that isCancelled clears, in log order. Cancel events that still count are kept as well.
// The index points into the given events, while the returned ones are copies.
std::vector<Event> calculateEffectiveEvents(const Context& ctx, std::span<const Event> events) {
  CancelMap cancels;
  for (const Event& event : events) {
    if (event.Type != event_types::kCancel) continue;
    auto [it, inserted] = cancels.insert_or_assign(event.EventData.EventID, &event);
    if (!inserted) logs::Error(ctx, "duplicated cancellation event for event", {{"event_id", event.ID}});
  }
  std::vector<Event> effective;
  CancelMemo memo;
  for (const Event& event : events) {
    // The visited set is new for each event, since it describes one walk; memo is shared across
    // them.
    std::set<std::string> visited;
    if (!isCancelled(ctx, visited, cancels, event, memo)) effective.push_back(event);
  }
  return effective;
}

// Needs a non-null sources.client. The steps that only judge, namely signature, content hash and
// log authenticity, record their outcome and let the run go on, so a caller sees every finding at
// once. Bad input, a failed fetch or an unreadable timestamp returns an error and no result.
Result<EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, const VerifySources& sources,
                                                          std::istream& input, api::ERxAuthTarget target) {
  auto link = ReadInput(input);
  if (!link) return Fail(InputError(ctx, "unable to read input", link.error()));
  auto parts = NV_TRY(parseSignedERxParts(ctx, *link));
  const api::Client& client = *sources.client;

  auto keys = client.FetchERxKeys(ctx, "");
  if (!keys) return Fail(errors::HandleAPIError(ctx, keys.error()));
  constexpr DigestFunction kDigests[] = {hashSHA256, hashKeccak256};
  bool signature_valid = validateSignature(ctx, parts.formatForHashing(), kDigests, *keys, parts.Signature);

  auto log = NV_TRY(fetchERxEvents(ctx, client, sources.storage_base, parts.PrescriptionID));

  // Stays true unless the log opens with a create event that carries a hash and that hash differs
  // from the link's.
  bool hash_check_passed = true;
  if (!log.events.empty()) {
    const Event& first = log.events.front();
    if (first.Type == event_types::kCreate && !first.PrescriptionHash.empty() &&
        first.PrescriptionHash != parts.ContentHash) {
      logs::Warn(ctx, "Prescription hash mismatch with create event",
                 {{"expected_content_hash", first.PrescriptionHash}, {"actual_content_hash", parts.ContentHash}});
      hash_check_passed = false;
    }
  }

  auto detail = NV_TRY(client.UsingAuthMethod(target)->FetchPrescriptionDetail(ctx, parts.PrescriptionID));

  logs::Debug(ctx, "Running tampering detection checks.",
              {{"events_count", static_cast<std::int64_t>(log.events.size())}, {"version", log.version}});
  Err finding;
  auto checked = checkEventAuthenticityAndIntegrity(
      ctx, [&client](const Context& c) { return client.FetchERxRootSigningCertificate(c); }, parts.PrescriptionID,
      log.version, log.events, detail, sources.replacement);
  if (!checked) {
    // Only detected tampering becomes a finding in the result; another failure means the check
    // could not be completed and is returned as an error.
    if (!errors::Is(checked.error(), ErrERxTamperingDetected)) return Fail(checked.error());
    finding = checked.error();
  }

  // Authenticity was checked on the full log above; the cancelled events are dropped only now, for
  // working out the state.
  std::vector<Event> effective = calculateEffectiveEvents(ctx, log.events);

  auto issued = ParseInt64(parts.Timestamp);
  if (!issued) return Fail(InputError(ctx, "unable to parse timestamp", issued.error()));

  EPrescriptionVerificationRepresentation result;
  result.PrescriptionId = parts.PrescriptionID;
  result.IssuedAt = LocalTime(*issued);
  result.IssuedBy = parts.Signer;
  // Speaks of authenticity alone: a revoked, locked or fully dispensed prescription can still be
  // valid here.
  result.Valid = signature_valid && hash_check_passed && !finding;
  // The result lists the whole log, cancelled events included; only the derived fields rest on the
  // effective ones.
  result.Events = log.events;
  result.Locked = detail.PrescriptionData.Locked;
  result.LockReason = detail.PrescriptionData.LockReason;
  result.UnlockReason = detail.PrescriptionData.UnlockReason;
  result.updateFromEventsHistory(effective);
  result.TamperingDetectionResult = {signature_valid, hash_check_passed, !finding, finding.Text()};

  if (detail.HasLockReasonsHidden()) {
    // The reasons are hidden from this caller, so they stay out of the log as well.
    logs::Debug(ctx, "Redacting lock/unlock reasons for prescription.",
                {{"content_hash", parts.ContentHash},
                 {"link_length", static_cast<std::int64_t>(link->size())},
                 {"events_count", static_cast<std::int64_t>(log.events.size())},
                 {"effective_events_count", static_cast<std::int64_t>(effective.size())}});
    // Comes last, once both the reasons and the events are in the result.
    result.hideLockReasons();
  }
  return result;
}

}  // namespace norvanta::operations::erx
