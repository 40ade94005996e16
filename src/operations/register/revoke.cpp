// Revocation of a document hash's registration.
#include <string>

#include "operations/service/missing_file_content.hpp"
#include "operations/service/service.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/processor/processor.hpp"

namespace norvanta::operations {

// A hash given by the caller is used as it stands and the file is not looked at, so revoking by
// hash needs neither a document nor a PDF processor. An empty hash makes the document be hashed
// here.
Status Service::Revoke(const Context& ctx, FileReference file, std::string_view hash) const {
  std::string revoked(hash);
  if (revoked.empty()) {
    if (!file.HaveDocument()) return Fail(MissingFileContent(ctx));
    if (!pdfProcessor()) return Fail("revoke: the service has no PDF processor");
    auto hashes = NV_TRY(pdfProcessor()->Hash(ctx, *file.Document));
    // The same kind of hash that a registration sends as its File.Hash.
    revoked = pdf::model::GetHash(hashes, pdf::model::kHashAlgorithmKeccak256, pdf::model::kHashSourceWholeDocument);
  }
  if (!apiClient()) return Fail("revoke: the service has no API client");
  api::File record;
  record.Hash = std::move(revoked);
  return apiClient()->Revoke(ctx, record);
}

}  // namespace norvanta::operations
