// Wrapping document keys with the request key into the links a request hands to the service.
#include <sstream>

#include "archive/client/encryption_scheme.hpp"
#include "operations/requests/request_error.hpp"
#include "operations/requests/request_keys.hpp"
#include "operations/service/service.hpp"
#include "pdf/processor/processor.hpp"
#include "pdf/reader/stream_input.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

namespace {

// Encrypts the document key's hex text under the request key and makes the document keys
// stand for the wrapped key alone: no protected form and no algorithm remain, so the fragment
// written from them carries the wrapped key.
Status WrapDocumentKey(const Context& ctx, const pdf::processor::Processor& processor, EncryptionKeys& document_keys,
                       const EncryptionKeys& request_keys) {
  // What gets encrypted is the text and not the bytes it stands for: a 32-byte key goes in as 64
  // characters, and unwrapping gives hex text back.
  std::istringstream plain(document_keys.EncryptionKey);
  auto sealed = processor.Encrypt(ctx, plain, request_keys.EncryptionKey);
  // Wiped before the result is looked at, so the plain key does not stay in document_keys when
  // encryption failed.
  crypto::Wipe(document_keys.EncryptionKey);
  if (!sealed) return Fail(sealed.error());
  auto bytes = NV_TRY(pdf::reader::ReadWholeStream(ctx, **sealed));
  // The encrypted bytes are binary, so they are written as hex to fit into a URL fragment; the
  // text is twice as long as the length logged below.
  document_keys.EncryptionKey = encoding::HexEncode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  crypto::Wipe(document_keys.EncryptedEncryptionKey);
  document_keys.EncryptedEncryptionKey.clear();
  document_keys.EncryptionAlgorithm.clear();
  document_keys.Password.clear();
  logs::Debug(ctx, "Document key encrypted with the request key",
              {{"document_keys", document_keys}, {"encrypted_key_bytes_length", bytes.size()}});
  return {};
}

}  // namespace

// Starts from the keys in the document's metadata, lets those of an input URL replace them, wraps
// the result and writes it into the fragment of archive_link. Request passes default metadata for
// a document given as a link, so the input URL is then the source of its key.
Result<std::string> Service::encryptEncryptionKey(const Context& ctx, std::string_view archive_link,
                                                  const pdf::model::PdfMetadata& metadata,
                                                  const RequestDocument& document,
                                                  const EncryptionKeys& request_keys) const {
  auto link = NV_TRY(urls::ParseURL(archive_link));
  const auto& archive = metadata.DocumentOptions.DigitalArchiveOptions;
  EncryptionKeys document_keys;
  document_keys.EncryptionKey = archive.EncryptionKey;
  document_keys.EncryptedEncryptionKey = archive.EncryptedEncryptionKey;
  document_keys.EncryptionAlgorithm = archive.PasswordEncryptionAlgorithm;
  logs::Debug(ctx, "Document key taken from document metadata",
              {{"document_keys", document_keys}, {"wrapping_keys", request_keys}});
  if (!document.File.URL.empty()) {
    auto from_url = NV_TRY(documentKeysFromInputURL(ctx, document.File.URL));
    // The record is replaced as a whole, so a protected form or algorithm from the metadata is
    // never combined with a key from the URL.
    document_keys = std::move(from_url);
    logs::Debug(ctx, "Document key from the input URL overrides the key from document metadata",
                {{"document_keys", document_keys}});
  }
  // An empty key would otherwise be encrypted like any other text, and the link would look
  // complete while carrying nothing that opens the document.
  if (document_keys.EncryptionKey.empty()) {
    return Fail(requests::RequestError(ctx, errors::codes::kDigitalArchiveUrlMissing,
                                       "Document has no encryption key to wrap"));
  }
  // Wrapping has to come before the fragment is written: document_keys holds the plain key until
  // then, and the fragment is written from that record.
  NV_TRY(WrapDocumentKey(ctx, *pdfProcessor(), document_keys, request_keys));
  NV_TRY(writeEncryptionKeyToUriFragment(ctx, archive::client::kEncDocEncKey, link, document_keys));
  return link.String();
}

// Does the same for a file known by its link alone: parsing file_url yields both the key to wrap
// and the URL to write it back to. AddFiles uses it for given links and for files it has just
// archived, whose link it first copies from their metadata.
Result<std::string> Service::encryptEncryptionKeyFromFileURL(const Context& ctx, std::string_view file_url,
                                                             const EncryptionKeys& request_keys) const {
  auto document = NV_TRY(documentKeyFromFileURL(ctx, file_url));
  logs::Debug(ctx, "Document key parsed from file URL",
              {{"document_keys", document.Keys},
               {"wrapping_keys", request_keys},
               {"digital_archive_url", urls::DigestedFragmentURL(file_url)}});
  NV_TRY(WrapDocumentKey(ctx, *pdfProcessor(), document.Keys, request_keys));
  NV_TRY(writeEncryptionKeyToUriFragment(ctx, archive::client::kEncDocEncKey, document.URL, document.Keys));
  std::string wrapped = document.URL.String();
  logs::Debug(ctx, "Encrypted document key written to the file URL fragment",
              {{"digital_archive_url", urls::DigestedFragmentURL(wrapped)}});
  return wrapped;
}

}  // namespace norvanta::operations
