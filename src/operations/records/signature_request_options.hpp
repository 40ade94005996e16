#pragma once
// The options of one signature request, the files stored with it and the documents it covers.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/records/file_reference.hpp"
#include "operations/records/signature_position.hpp"
#include "platform/api/signature_request_records.hpp"

namespace norvanta::operations {

// A file stored with a request under a key of its own.
struct Attachment {
  std::string FileName;
  std::shared_ptr<std::istream> Body;  // seekable
};

struct SignatureRequestOptions {
  std::string ForceIdentification;         // sign-link query "forceIdentification" when set
  std::string TSP;                         // trust service provider; sign-link query "tsp" when set
  bool SendEmail = false;                  // the service mails the signer; else the signer's token returns
  bool WithPassword = false;               // protect the request key with a generated password
  std::string CustomPassword;              // protect the request key with this password (wins over WithPassword)
  api::SignatureRequest SignatureRequest;  // the signer and the per-signer settings
  std::vector<operations::Attachment> Attachments;
  std::string SigningProcessID;  // also sign-link query "signingProcessID"
  std::string SuccessRedirectURL;
  std::string FailureRedirectURL;
  std::string TeamSpaceID;
};

// One document of a signature request or one-shot request.
struct RequestDocument {
  std::optional<std::int64_t> CollectionId;
  FileReference File;
  std::string DocumentID;
  std::string Filename;
  std::string Jurisdiction;
  std::string LegalWeight;
  std::string SignaturePosition;  // the JSON text of one operations::SignaturePosition
  std::vector<operations::SignaturePosition> SignaturePositions;
};

}  // namespace norvanta::operations
