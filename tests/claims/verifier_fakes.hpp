/*
 * Lets a test script what a verifier's sources answer and afterwards read what was asked of them.
 * ClaimDoc builds the JSON, MakeClaim parses it, ClaimStore files it under a hash, and Stamp ties
 * that hash to a file and a time for ScriptedTimestamps to return. The lookups keep "not there"
 * apart from "lookup failed", since callers may treat the two differently. Filling the stores
 * takes no lock, so finish it before lookups run on other threads. EncryptedDoc and TextDecryptor
 * are a pair and must change together.
 */
#pragma once
// In-memory sources, validator and decryptor for verifier tests, and small builders of claim
// documents and timestamps.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/claim/fetcher.hpp"
#include "claims/claim/schema.hpp"
#include "claims/claim/text_case.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "claims/validator/claim_validator.hpp"
#include "platform/logs/record.hpp"

namespace norvanta::claims::test {

inline const std::string kFileHash = "0x9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Mixed letter case is kept in claim documents, while IdentityStore files the same address in
// lower case, as "0xaaaa" and so on.
inline const std::string kIssuerA = "0xAaAa000000000000000000000000000000000001";
inline const std::string kIssuerB = "0xBbBb000000000000000000000000000000000002";

// A claim v2 about the file by the creator (its single ECDSA proof names the creator).
inline nlohmann::json ClaimDoc(const std::string& scope, const std::string& creator,
                               const std::string& file_hash = kFileHash) {
  // nlohmann turns a brace list into an object when each element is a pair starting with a string,
  // so "exp" and "proof" become objects here, not arrays.
  return nlohmann::json{{"@context", std::string(claim::kSchemaClaimV2)},
                        {"@id", "cert:hash:" + file_hash},
                        {"scope", scope},
                        {"level", "QES"},
                        {"jurisdiction", "eIDAS"},
                        {"note", scope + " by " + creator},
                        {"exp", {{"value", 1893456000}}},
                        {"proof", {{"type", "ECDSA"}, {"creator", creator}}}};
}

// Throws on a malformed document, so a broken fixture ends the test at once and cannot pass as an
// empty claim.
inline claim::Claim MakeClaim(const nlohmann::json& doc) {
  auto c = claim::Claim::FromJSON(doc);
  if (!c) throw std::runtime_error(c.error().Text());
  return *c;
}

// Offsets count from a fixed base and not the clock: At(5) is 1700000005, later than At(0).
inline timestamp::TimePoint At(int seconds) { return timestamp::TimePoint(std::chrono::seconds(1700000000 + seconds)); }

// The claim hash given here is the key under which ScriptedTimestamps files the stamp, so it must
// equal the hash used in ClaimStore::Put.
inline timestamp::Timestamp Stamp(const std::string& claim_hash, int seconds, std::string storage = "db",
                                  std::string tx = "", const std::string& file_hash = kFileHash) {
  return timestamp::Timestamp{file_hash, claim_hash, At(seconds),
                              timestamp::Storage{std::move(storage), "", std::move(tx)}};
}

// A timestamp source with scripted answers; with a delay it waits (until the context ends).
class ScriptedTimestamps final : public timestamp::Fetcher {
 public:
  // A default Err tests as false in ByFileHash and so means "no error".
  explicit ScriptedTimestamps(std::string name, std::chrono::milliseconds delay = {}, Err error = {})
      : name_(std::move(name)), delay_(delay), error_(std::move(error)) {}
  // Keyed by priority and then claim hash: a second stamp with both equal replaces the first,
  // while one hash under two priorities is kept twice.
  void Add(timestamp::Priority priority, const timestamp::Timestamp& ts) { stamps_[priority][ts.ClaimHash] = ts; }

  // The file hash is ignored, so any file gets the same answer. The call is counted first, then
  // the delay runs, and only then the scripted error or the stamps are returned.
  Result<timestamp::TimestampsByPriority> ByFileHash(const Context& ctx, std::string_view) override {
    ++calls;
    // SleepFor gives false when the context ends first; the context's error is then returned even
    // if a scripted error is set.
    if (delay_.count() > 0 && !ctx.SleepFor(delay_)) {
      ++interrupted;
      return Fail(ctx.Error());
    }
    if (error_) return Fail(error_);
    return stamps_;
  }
  std::string Name() const override { return name_; }

  std::atomic<int> calls{0};
  std::atomic<int> interrupted{0};

 private:
  std::string name_;
  std::chrono::milliseconds delay_;
  Err error_;
  timestamp::TimestampsByPriority stamps_;
};

// Claims by hash; a hash listed in `failing` fails the lookup.
class ClaimStore final : public claim::Fetcher {
 public:
  // The hash is taken as given and not computed, so a claim can be filed under a hash that is not
  // its own. Putting the same hash again replaces the claim.
  void Put(const std::string& hash, const nlohmann::json& doc) { claims_.insert_or_assign(hash, MakeClaim(doc)); }
  void Put(const std::string& hash, const claim::Claim& c) { claims_.insert_or_assign(hash, c); }
  Result<std::optional<claim::Claim>> ByHash(const Context&, std::string_view hash) override {
    std::lock_guard lock(mu_);
    // Noted before the failure check, so failed and repeated lookups are listed too.
    asked.emplace_back(hash);
    if (failing.contains(std::string(hash))) return Fail("claim store is down");
    auto it = claims_.find(std::string(hash));
    // An empty optional is a successful answer saying the claim does not exist; Fail above means
    // that the store could not tell.
    if (it == claims_.end()) return std::optional<claim::Claim>();
    return std::optional<claim::Claim>(it->second);
  }
  std::set<std::string> failing;
  std::vector<std::string> asked;

 private:
  std::mutex mu_;
  std::map<std::string, claim::Claim> claims_;
};

class StoreFetchError final : public identity::FetchError {
 public:
  StoreFetchError(std::string text, bool not_found) : text_(std::move(text)), not_found_(not_found) {}
  std::string Error() const override { return text_; }
  bool NotFound() const override { return not_found_; }

 private:
  std::string text_;
  bool not_found_;
};

// Identities by id (compared in lower case); ids listed in `failing` fail the lookup.
class IdentityStore final : public identity::Fetcher {
 public:
  void Put(const identity::Identity& id) { ids_[claim::ToLower(id.ID)] = id; }
  identity::FetchResult ByID(const Context&, std::string_view id) override {
    const std::string key = claim::ToLower(id);
    // The key is already lowered here, so ids put into `failing` must be in lower case or they
    // never match.
    if (failing.contains(key))
      return std::unexpected(std::make_shared<StoreFetchError>("identity service down", false));
    auto it = ids_.find(key);
    if (it == ids_.end()) return std::unexpected(std::make_shared<StoreFetchError>("not found", true));
    return it->second;
  }
  std::set<std::string> failing;

 private:
  std::map<std::string, identity::Identity> ids_;
};

// Accepts every claim except those marked "test_invalid"; reports encrypted claims as such.
class MarkValidator final : public validator::ClaimValidator {
 public:
  // The encrypted flag and the error are set independently. A claim without the mark falls back to
  // false and passes.
  validator::SignatureValidation ValidateSignatures(const Context& ctx, std::string_view,
                                                    const claim::Claim& c) const override {
    validator::SignatureValidation out;
    out.encrypted = c.IsEncrypted(ctx);
    if (c.Document().value("test_invalid", false)) out.error = Err::New("marked invalid");
    return out;
  }
};

// "Decrypts" an encrypted claim whose "claim" member holds the plain claim's JSON text written
// backwards, given the key "k3y": what a log may show of the encrypted form never spells the plain.
class TextDecryptor final : public decryptor::ClaimDecryptor {
 public:
  Result<claim::Claim> Decrypt(const Context&, const claim::Claim& c,
                               std::span<const std::uint8_t> key) const override {
    // Counted before the key check, so attempts with a wrong key are included.
    ++calls;
    if (std::string(key.begin(), key.end()) != "k3y") return Fail("wrong key");
    const std::string stored = c.Document().value("claim", "");
    return claim::Claim::Parse(std::string(stored.rbegin(), stored.rend()));
  }
  mutable std::atomic<int> calls{0};
};

// Reverses bytes, so {"a":1} is stored as }1:"a"{. Keep the plain text ASCII: a reversed
// multi-byte character is invalid UTF-8, which nlohmann's dump rejects by default.
inline nlohmann::json EncryptedDoc(const nlohmann::json& plain, const std::string& file_hash = kFileHash) {
  const std::string text = plain.dump();
  return nlohmann::json{{"@context", std::string(claim::kSchemaEncryptedClaimV1)},
                        {"@id", "cert:hash:" + file_hash},
                        {"claim", std::string(text.rbegin(), text.rend())},
                        {"algorithm", "ECIES"}};
}

// Returns a view, not a copy, so the text must outlive the span; string literals do.
inline std::span<const std::uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Message and attributes of a record as one text (groups flattened).
inline std::string RecordText(const logs::Record& r) {
  std::string out = r.message;
  for (const auto& a : r.attrs) out += " " + a.key + "=" + a.value.Text();
  return out;
}

// Gives the first match, or null. CapturingHandler puts inherited attributes in front, so on a
// duplicate key the inherited one is found. The pointer refers into the record, which must outlive
// it.
inline const logs::Attr* FindAttr(const logs::Record& r, std::string_view key) {
  for (const auto& a : r.attrs) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

}  // namespace norvanta::claims::test
