#pragma once
// Whole-document hashes: the digests under which a document is registered and verified.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "pdf/model/hash.hpp"
#include "pdf/reader/digest_states.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

// Keccak-256 then SHA-512 of the rest of the stream, each "whole_document" with the value
// "0x" + lower-case hex. Both digests are computed in one pass over the bytes; a read error
// gives no hashes.
Result<model::Hashes> Hash(const Context& ctx, std::istream& document);

// "0x" + Keccak-256 of the rest of the stream alone, for a caller that reads no other digest.
Result<std::string> HashKeccak256(const Context& ctx, std::istream& document);

// The hashes of Hash over bytes handed in pieces, computed on a thread of its own while the
// caller goes on (a rewrite or a read runs while its output is hashed). Each piece must stay
// where it is, unchanged, until Drain or Finish returns.
class BackgroundHash {
 public:
  // With `keep_states`, the SHA-256 and SHA-512 states after all pieces are kept too (States).
  explicit BackgroundHash(bool keep_states = false);
  ~BackgroundHash();
  BackgroundHash(const BackgroundHash&) = delete;
  BackgroundHash& operator=(const BackgroundHash&) = delete;

  void Add(std::string_view piece);
  // Waits until every piece given so far is hashed.
  void Drain();
  // The hashes of all pieces in order; the first failure instead. Once only.
  Result<model::Hashes> Finish();
  // After a Finish that succeeded, the states kept; null when none were asked for.
  std::shared_ptr<const DigestStates> States() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An in-memory document together with its whole-document hashes, made where they came for
// free (hashed while the document was written); readers of its metadata take them instead of
// hashing it again.
// The digest states after its bytes come along when they were kept.
class HashedDocument : public std::istringstream {
 public:
  HashedDocument(std::string bytes, model::Hashes hashes, std::shared_ptr<const DigestStates> states = nullptr)
      : std::istringstream(std::move(bytes)), hashes_(std::move(hashes)), states_(std::move(states)) {}
  const model::Hashes& Hashes() const { return hashes_; }
  const std::shared_ptr<const DigestStates>& States() const { return states_; }

 private:
  model::Hashes hashes_;
  std::shared_ptr<const DigestStates> states_;
};

// Work over a document's bytes while its hashes are being made.
using BytesWork = std::function<Status(std::string_view bytes)>;

// The whole stream read into memory once (ReadWholeStream, `spare` room behind it), hashed while
// it lands: the hashes of Hash and the SHA-256 and SHA-512 states after it, so that neither its
// metadata nor a signature appended to it hashes it again.
// `meanwhile` (when given) runs over the bytes once they are all read, while the hashes are still
// being made; its failure is the read's.
Result<std::unique_ptr<HashedDocument>> ReadHashed(const Context& ctx, std::istream& document, std::size_t spare,
                                                   const BytesWork& meanwhile = nullptr);

// ReadHashed of bytes already in memory, taken over: hashed where they lie, their buffer grown
// for `spare` more bytes only when it has less room than that.
Result<std::unique_ptr<HashedDocument>> HashHeld(std::string bytes, std::size_t spare,
                                                 const BytesWork& meanwhile = nullptr);

// "0x" + Keccak-256 (Keccak padding, not SHA3-256) of the bytes: 66 characters.
Result<std::string> hashKeccak256(std::span<const std::uint8_t> data);
// "0x" + SHA-512 of the bytes: 130 characters.
Result<std::string> hashSha512(std::span<const std::uint8_t> data);

}  // namespace norvanta::pdf::reader
