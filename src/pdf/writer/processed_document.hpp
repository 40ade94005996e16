#pragma once
// Processing a document: the system's metadata, its form flattened into the pages, and a full
// rewrite without the interactive form, encrypted with RC4 128-bit so that anyone can open it
// (empty user password) but only printing and copying are allowed. The rewrite also drops what
// no longer holds for the new file: a certification, signature validation data (/DSS) and XMP
// metadata.

#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>

#include <qpdf/QPDFWriter.hh>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::writer {

// Permissions of processed documents: printing (also high quality), copying and extracting
// content, extraction for accessibility; no modifying, annotating, form filling or assembling.
inline constexpr int kProcessedPermissions = 0xA14;

struct ProcessedDocument {
  std::istringstream Document;  // the whole output, positioned at its start
  crypt::ClaimEncryptionKeys Keys;
  model::Hashes Hashes;  // the output's whole-document hashes (reader::Hash), made while it was written
};

// Opens the document (encrypted ones with the empty user password), writes the metadata for
// `archive_link` and `document_key` (both may be empty; see addMetadata), flattens the form
// and rewrites the document. The input stream is only read, as the rewrite needs it (no copy of
// it is held); the output is built in memory.
Result<ProcessedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                      std::string_view document_key);

// A change to the opened document after the metadata and the flattening, before it is written;
// it gets the archive link as stored (with its key fragment).
using DocumentEdit = std::function<Status(syntax::Document& document, std::string_view stored_link)>;

// AddMetadata with `edit` applied before the rewrite; its failure is returned.
Result<ProcessedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                      std::string_view document_key, const DocumentEdit& edit);

// AddMetadata for large documents: the input is read as the rewrite needs it, without a copy in
// memory, and the output goes to `out` as it is made. `document` must stay valid and be left
// alone during the call. On failure `out` may hold part of a document.
Result<crypt::ClaimEncryptionKeys> AddMetadataTo(const Context& ctx, std::istream& document,
                                                 std::string_view archive_link, std::string_view document_key,
                                                 std::ostream& out);

// The room a processed document's output is given before the rewrite starts, weighed against the
// memory account: the rewrite copies stream data as it is, so the output is about as large as the
// input, with a thirty-second more and 1 MiB for what it gains (the metadata, a flattened form, a
// watermark's page).
std::size_t RewriteOutputRoom(std::size_t input_size);

// RC4 128-bit (revision 3), empty user password, ProcessedPermissions, and an owner password
// made from a random UUID that nobody keeps.
Status addEncryption(QPDFWriter& writer);

}  // namespace norvanta::pdf::writer
