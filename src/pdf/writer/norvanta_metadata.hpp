#pragma once
// The document-information entries that mark a document as processed:
//
//   Creator, Producer   always replaced
//   CreationDate        only when the document has none; ModDate always (same time)
//   NorvantaSalt        64 random letters and digits, only when neither it nor the older
//                       "norvanta_salt" is present: a document keeps its first salt
//   NorvantaEncryptionPrivateKey / NorvantaEncryptionPublicKey
//                       a fresh secp256k1 pair for encrypted claims on every write
//   NorvantaFileUID     last path segment of the archive link, when there is a link
//   NorvantaDocumentOptions
//                       the options as compact JSON
//
// Custom values are literal strings holding the text's bytes unchanged. The archive link
// stored in the options carries the document key in its fragment.
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/model/document_options.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::writer {

// The system's maker and web site, written as Creator and at the front of Producer.
inline constexpr std::string_view kCreatorText = "Norvanta AG (https://www.norvanta.com)";
// The version of the PDF engine named in Producer.
inline constexpr std::string_view kPdfLibraryVersion = "4.11.0";

// Sentinels, compared with errors::Is.
extern const Err NoDigitalArchiveUri;               // "no digital archive URI"
extern const Err NoDigitalArchiveEncryptionKey;     // "no digital archive encryption key"
extern const Err DigitalArchiveUriAlreadyEnhanced;  // "digital archive URI already enhanced"
// "password encryption algorithm not supported"
extern const Err PasswordEncryptionAlgorithmNotSupported;

// "<creator> - PDF library v<version>".
std::string ProducerText();

// Puts the key material into the fragment of the archive link, in place:
//  - no protection: Uri and QrCodeUri become the link with "#" + the key (URL-alphabet Base64
//    with padding);
//  - "xor-b58": Uri carries the protected key (EncryptedEncryptionKey) and "&xor-b58", while
//    QrCodeUri carries the plain key;
//  - any other algorithm is refused.
Status enhanceDigitalArchiveUriWithFragment(model::DocumentOptions& options);

// Writes the entries above into `info` (a document-information dictionary) and returns the
// new claim key pair.
Result<crypt::ClaimEncryptionKeys> addNorvantaMetadata(QPDFObjectHandle info, const model::DocumentOptions& options);

struct MetadataWritten {
  crypt::ClaimEncryptionKeys Keys;
  std::string Uri;  // the archive link as stored, with its key fragment
};

// Options holding just the archive link (with `document_key`, enhanced, when the link is not
// empty; the key is ignored otherwise), written with addNorvantaMetadata.
Result<MetadataWritten> addMetadata(QPDFObjectHandle info, std::string_view archive_link,
                                    std::string_view document_key);

}  // namespace norvanta::pdf::writer
