#pragma once
// The system's metadata as read back from a processed document.
#include <string>

#include "pdf/model/document_options.hpp"
#include "pdf/model/hash.hpp"

namespace norvanta::pdf::model {

struct PdfMetadata {
  std::string Salt;                       // 64 characters of [A-Za-z0-9] when written by us
  std::string ClaimEncryptionPublicKey;   // uncompressed secp256k1 point, 130 hex characters
  std::string ClaimEncryptionPrivateKey;  // 64 hex characters
  std::string FileUID;                    // last path segment of the archive link
  model::Hashes Hashes;                   // whole-document hashes of the file as read
  model::DocumentOptions DocumentOptions;
};

}  // namespace norvanta::pdf::model
