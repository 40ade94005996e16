#pragma once
// The result of verifying a document hash, and the verifier interface that produces it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/claim/claim_views.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::verifier {

// No valid registration of the hash; compare with errors::Is.
extern const Err ErrInvalid;  // "invalid"

struct SignatureType {
  claim::Jurisdiction Jurisdiction;
  claim::Level Level;
  // The "signatureValue" of the claim's proof whose type is "<level>-<jurisdiction>".
  std::string Pkcs7Data;
};

struct Event {
  std::optional<identity::Identity> Issuer;
  timestamp::Timestamps Timestamps;   // highest priority first
  std::optional<claim::Claim> Claim;  // as fetched (an encrypted claim stays encrypted)
  claim::Scope Scope;
  bool Encrypted = false;
  bool OnBlockchain = false;
  SignatureType Signature;
  claim::Note Note;
};

// A list of events with the event order: by the first timestamps' dates, and by the first
// "db" timestamps' dates when the first dates are the same instant.
class Events : public std::vector<Event> {
 public:
  using std::vector<Event>::vector;
  std::size_t Len() const { return size(); }
  bool Less(std::size_t i, std::size_t j) const;
  void Swap(std::size_t i, std::size_t j);
  // Sorts by the event order. Ties have no fixed order.
  void Sort();
};

struct VerificationResponse {
  bool Partial = false;
  bool Valid = false;
  bool IssuerVerified = false;
  bool Revoked = false;
  bool Retracted = false;
  bool OnBlockchain = false;
  bool Encrypted = false;
  bool Authentic = false;
  bool Verified = false;
  std::string FileHash;
  verifier::Events Events;
  verifier::Events AllEvents;  // the same events without issuer, scope, signature and note
  std::vector<claim::Claim> Claims;

  // The JSON form: the fields in order under their own names. Claims are written as the
  // documents they are.
  nlohmann::ordered_json Json() const;
  // For log records: the whole response, as its JSON form, up to kMaxLoggedResponse bytes of
  // it; a larger one as the flags, the file hash, the counts of events and claims and its size.
  // Events of encrypted claims are written without what only the key reveals (issuer, scope,
  // signature, note).
  logs::Value LogValue() const;
  static constexpr std::size_t kMaxLoggedResponse = 64 * 1024;

 private:
  nlohmann::ordered_json JsonWith(const verifier::Events& events) const;
};

// The JSON form of one event, of its timestamps and of an identity (fields under their names;
// dates as RFC 3339 text, the zero time as "0001-01-01T00:00:00Z").
nlohmann::ordered_json EventJson(const Event& event);
nlohmann::ordered_json TimestampJson(const timestamp::Timestamp& timestamp);
nlohmann::ordered_json IdentityJson(const identity::Identity& identity);

class Verifier {
 public:
  virtual ~Verifier() = default;
  // Verifies the file hash; key is the claim-decryption key (the bytes of its hex text), empty
  // when there is none.
  virtual Result<VerificationResponse> DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                        std::span<const std::uint8_t> key) const = 0;
};

}  // namespace norvanta::claims::verifier
