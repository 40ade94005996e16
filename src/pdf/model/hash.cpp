/*
 * Linear lookups over a document's hash list, where the first entry matching both algorithm and
 * source wins.
 */
#include "pdf/model/hash.hpp"

namespace norvanta::pdf::model {

std::string GetHash(const Hashes& hashes, std::string_view algorithm, std::string_view source) {
  for (const Hash& h : hashes) {
    if (h.Algorithm == algorithm && h.Source == source) return h.Value;
  }
  return {};
}

std::string WholeDocumentKeccak(const Hashes& hashes) {
  return GetHash(hashes, kHashAlgorithmKeccak256, kHashSourceWholeDocument);
}

}  // namespace norvanta::pdf::model
