// Sealing an XML document with an enveloped XAdES signature made by the service.
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "archive/identifier.hpp"
#include "operations/service/service.hpp"
#include "operations/xades/canonical_form.hpp"
#include "operations/xades/document.hpp"
#include "operations/xades/normalize.hpp"
#include "operations/xades/signature.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::operations {

namespace {

// The length of a seal request's file id.
constexpr std::size_t kSealFileIDLength = 11;

// The whole stream, up to one byte past the largest document the XML reader accepts, so that
// an oversized input is refused by the reader without being held whole.
Result<std::string> ReadDocument(std::istream& stream) {
  std::string text;
  char chunk[64 * 1024];
  while (stream && text.size() <= xades::kMaxDocumentBytes) {
    stream.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(stream.gcount()));
  }
  if (stream.bad()) return Fail("read document: " + files::StreamFailure(stream));
  return text;
}

}  // namespace

Result<std::unique_ptr<std::istream>> Service::SealXAdES(const Context& ctx, FileReference file,
                                                         std::string_view file_name) const {
  if (!file.HaveDocument()) return Fail("xades: document reader is nil");
  auto bytes = ReadDocument(*file.Document);
  if (!bytes) return Fail(Err::Wrap("read document", bytes.error()));

  std::istringstream input(*std::move(bytes));
  auto document = xades::Read(input);
  if (!document) return Fail(Err::Wrap("parse XML", document.error()));
  // The service signs the normalised document, and that is the document returned.
  xades::Normalize(*document);
  if (xades::HasSignature(*document)) return Fail(xades::ErrSignatureAlreadyPresent);

  auto canonical = xades::CanonicalizeRoot(*document);
  if (!canonical) return Fail(Err::Wrap("canonicalize document", canonical.error()));
  const std::string hash = xades::HashHex(*canonical);

  auto file_id = archive::NewIdentifier(kSealFileIDLength);
  if (!file_id) return Fail(Err::Wrap("generate file id", file_id.error()));

  if (!apiClient()) return Fail("xades: the service has no API client");
  api::SignXAdESFile request;
  request.FileID = *file_id;
  request.Name = std::string(file_name);
  request.Hash = hash;
  request.Hashes.push_back(api::Hash{"SHA-256", hash});
  auto answer = apiClient()->SignXAdES(ctx, {request});
  if (!answer) return Fail(Err::Wrap("sign xades", answer.error()));

  if (answer->Signatures.size() != 1) {
    return Fail(fmt::format("expected 1 signature, got {}", answer->Signatures.size()));
  }
  const api::SignXAdESResult& signature = answer->Signatures.front();
  if (signature.FileHash != hash) {
    return Fail(fmt::format("API returned file_hash {}, sent {}", logs::Quote(signature.FileHash), logs::Quote(hash)));
  }

  if (auto spliced = xades::Splice(*document, signature.SignatureValue); !spliced) {
    return Fail(Err::Wrap("splice signature", spliced.error()));
  }
  auto sealed = xades::Write(*document);
  if (!sealed) return Fail(Err::Wrap("serialize sealed document", sealed.error()));
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(*std::move(sealed)));
}

}  // namespace norvanta::operations
