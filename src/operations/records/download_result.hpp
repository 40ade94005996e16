#pragma once
// The signed documents behind a link: one document of a signature-request link as it is, several
// documents and every one-shot result as one ZIP archive.
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::operations {

// "no signed documents found": a one-shot process without signed documents.
extern const Err ErrNoSignedDocumentsFound;

struct DownloadResult {
  std::string Content;     // the ZIP archive, or the single document
  bool IsArchive = false;  // true: a ZIP archive of the documents
};

}  // namespace norvanta::operations
