#pragma once
// Fetching and storing documents in the digital archive. A document is stored encrypted with
// its own key, which only the links carry (in the fragment); the service sees only the key
// hash: "0x" and the Keccak-256 digest (lower-case hex) of the key's lower-case hex text.
#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archive/storage/service.hpp"
#include "pdf/crypt/archive_stream.hpp"
#include "pdf/model/hash.hpp"
#include "platform/docapi/client.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::archive::client {

// The "Nvta-" headers of a fetched document, named without the prefix in lower case.
using DAMetadata = std::map<std::string, std::string>;
// A fetched document: the plain bytes (Body) and its DAMetadata.
using FetchedDocument = docapi::FetchedDocument;
using DocumentStore = storage::DocumentStore;

// Encryption and hashing of archive data.
class digitalArchivePdfProcessor {
 public:
  virtual ~digitalArchivePdfProcessor() = default;
  // Opens one encrypted piece where it lies: the plain bytes are written from `out`, at or before
  // the piece's start in the same buffer. Returns how many were written.
  virtual Result<std::size_t> Decrypt(const Context& ctx, char* out, std::span<char> sealed, std::string_view key,
                                      std::string_view password, std::string_view algorithm) const = 0;
  // Opens one encrypted piece as it arrives, handing its plain bytes to `sink`.
  virtual Result<std::unique_ptr<pdf::crypt::DecryptingWriter>> DecryptAsItArrives(
      std::string_view hex_key, pdf::crypt::DecryptingWriter::Sink sink) const = 0;
  // The encrypted form of `data`, made while it is uploaded: `data` must stay where it is,
  // unchanged, until the upload has returned.
  virtual Result<std::shared_ptr<http::BodySource>> Encrypt(const Context& ctx, std::string_view data,
                                                            std::string_view hex_key) const = 0;
  virtual Result<pdf::model::Hashes> Hash(const Context& ctx, std::string_view data) const = 0;
};

// The stored-file encryption of the archive and the whole-document hashes.
class defaultDigitalArchivePdfProcessor final : public digitalArchivePdfProcessor {
 public:
  Result<std::size_t> Decrypt(const Context& ctx, char* out, std::span<char> sealed, std::string_view key,
                              std::string_view password, std::string_view algorithm) const override;
  Result<std::unique_ptr<pdf::crypt::DecryptingWriter>> DecryptAsItArrives(
      std::string_view hex_key, pdf::crypt::DecryptingWriter::Sink sink) const override;
  Result<std::shared_ptr<http::BodySource>> Encrypt(const Context& ctx, std::string_view data,
                                                    std::string_view hex_key) const override;
  Result<pdf::model::Hashes> Hash(const Context& ctx, std::string_view data) const override;
};

// The processor given, or the default one when none is.
const digitalArchivePdfProcessor& ProcessorOrDefault(const digitalArchivePdfProcessor* processor);

// The plain document behind a key-carrying link: fetched with the key hash, split into its
// chunks when stored in pieces, each piece decrypted, the pieces joined. The document is made in
// the buffer the answer landed in: each piece is decrypted where it lies and its plain bytes
// follow the previous piece's, so no other copy of the document is made. `processor` null: the
// default. A 404 gives "document_not_found".
Result<FetchedDocument> FetchDocument(const Context& ctx, const docapi::Client& fetcher,
                                      const digitalArchivePdfProcessor* processor, std::string_view link,
                                      std::string_view password);

// Whether the archive holds a document byte for byte under a key-carrying link, and the archived
// copy's DAMetadata.
struct ArchivedCopy {
  bool Same = false;
  DAMetadata Metadata;
};

// Fetches the document stored under the link as FetchDocument does, with the same failures (a
// 404 gives "document_not_found", a piece that cannot be decrypted fails), and compares its plain
// bytes with `document`, read from its start, as they arrive: neither the stored data nor its
// plain form is held. The stream is left at its start. `processor` null: the default.
Result<ArchivedCopy> CompareDocument(const Context& ctx, const docapi::Client& fetcher,
                                     const digitalArchivePdfProcessor* processor, std::string_view link,
                                     std::string_view password, std::istream& document);

// Stores a document under its link, or a new version of it. A version that only adds bytes
// after the previous one uploads just those bytes; one that changes earlier bytes replaces the
// stored version. `driver` null: the external store when the store has a store base URL, else
// the embedded store (which takes neither added bytes, replacements nor buckets). A new
// document's short identifier is registered at the short-link service. Documents held in
// memory by their streams are used where they lie and encrypted while they are uploaded; the
// document's stream is left at its start for the caller to read the document on.
Status StoreDocument(const Context& ctx, const std::shared_ptr<const docapi::Client>& api_client,
                     const digitalArchivePdfProcessor* processor, const storage::Service* driver,
                     const DocumentStore& store, std::istream* previous_version, std::istream& document,
                     std::string_view version, std::string_view file_url, std::string_view password,
                     std::string_view bucket);

// Stores a file encrypted under the given hex key in the external store; returns its URL.
Result<std::string> StoreFile(const Context& ctx, const std::shared_ptr<const docapi::Client>& api_client,
                              const digitalArchivePdfProcessor* processor, const storage::Service* driver,
                              const DocumentStore& store, std::istream& file, std::string_view hex_key,
                              std::string_view bucket);

// The short identifier of an archive link: the first segment of its path.
Result<std::string> getDigitalArchiveUriParts(const Context& ctx, const urls::URL& link);

// The stored document's identifier: the last segment of the link's path.
Result<std::string> getStorageId(const Context& ctx, std::string_view link);

}  // namespace norvanta::archive::client
