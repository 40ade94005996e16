#pragma once
// Reading back the document-information entries that processing writes:
//
//   "NorvantaSalt" (older name "norvanta_salt"), "NorvantaEncryptionPublicKey",
//   "NorvantaEncryptionPrivateKey", "NorvantaFileUID", "NorvantaDocumentOptions" (JSON)
//
// and, for documents written before the options were stored as JSON, the single entries
// "NorvantaLocale", "NorvantaSignaturePlacement", "NorvantaDigitalArchiveUri",
// "NorvantaSignaturePageStart", "NorvantaSignaturePageEnd", "NorvantaSignatureColumns" and
// "NorvantaSignatureMax" (decimal texts).
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/model/document_options.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

// "no document options metadata found": the document has no "NorvantaDocumentOptions" (the
// signal to read the older entries). Compared with errors::Is.
extern const Err NoDocumentOptions;

// True when "NorvantaSalt" or "norvanta_salt" is present as a string, whatever its value.
bool HasNorvantaSalt(const DocumentInfo& info);

// The message of WasProcessed for input that is not a PDF.
inline constexpr std::string_view kNotAPdfMessage =
    "unable to process pdf. Please make sure the pdf is correctly set and try again";

// Whether the system processed the document (its information holds the salt). Only the
// information dictionary is read, where the document is, without a copy. Input that is not a
// PDF fails with NotAPdfMessage (logged at error level with the library's reason), the
// syntax::NotPdf sentinel kept in the chain.
Result<bool> WasProcessed(const Context& ctx, std::istream& document);

// WasProcessed and, for a processed document, ExtractNorvantaMetadata without hashes, from one
// reading of the document; none when it was not processed.
Result<std::optional<model::PdfMetadata>> ProcessedMetadata(const Context& ctx, std::istream& document);

// The salt, keys, file identifier and options; no hashes. A private key shorter than 64
// characters (but not empty) is left-padded with "0". Without "NorvantaDocumentOptions" the
// options come from the older entries.
Result<model::PdfMetadata> ExtractNorvantaMetadata(const DocumentInfo& info);

// ExtractNorvantaMetadata of the document, with its whole-document hashes. The stream is
// hashed from its start and left at its end.
Result<model::PdfMetadata> ExtractNorvantaMetadataFromDocument(const Context& ctx, std::istream& document);

// "NorvantaDocumentOptions" parsed from the entry's raw bytes; NoDocumentOptions when absent.
Result<model::DocumentOptions> ExtractDocumentOptions(const DocumentInfo& info);
// The options held by the older single entries; empty options when there are none.
Result<model::DocumentOptions> ExtractLegacyDocumentOptions(const DocumentInfo& info);

// The entry as text (a PDF text string: UTF-16BE with a byte-order mark, else PDFDocEncoding);
// the empty text when it is absent or not a string.
std::string getMetadataString(const DocumentInfo& info, std::string_view entry);
// "NorvantaSalt" when it is not empty, else "norvanta_salt".
std::string getNorvantaSalt(const DocumentInfo& info);

}  // namespace norvanta::pdf::reader
