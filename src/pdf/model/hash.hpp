#pragma once
// Document hashes.
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/string_types.hpp"

namespace norvanta::pdf::model {

// One digest of a document. Whole-document values are "0x" + lower-case hex; PAdES values are
// lower-case hex without prefix.
struct Hash {
  HashSource Source;
  HashAlgorithm Algorithm;
  std::string Value;

  bool operator==(const Hash&) const = default;
};

// Hashes in the order in which they were computed.
using Hashes = std::vector<Hash>;

// The value of the first hash with this algorithm and source; the empty text when none has both.
std::string GetHash(const Hashes& hashes, std::string_view algorithm, std::string_view source);
// The whole document's Keccak-256 hash, the one the service knows a document by.
std::string WholeDocumentKeccak(const Hashes& hashes);

}  // namespace norvanta::pdf::model
