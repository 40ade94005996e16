/*
 * Writes the document-information entries and builds the archive link that carries the document
 * key. addMetadata fills the options, lets enhanceDigitalArchiveUriWithFragment put the key into
 * the link, and passes them to addNorvantaMetadata. That order matters, because the options are
 * stored as JSON just as they stand at that moment. Failures come back as results, and qpdf's
 * exceptions are turned into them too.
 */
#include "pdf/writer/norvanta_metadata.hpp"

#include <exception>

#include <fmt/format.h>
#include <qpdf/QUtil.hh>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/model/json_codec.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::pdf::writer {

const Err NoDigitalArchiveUri = Err::New("no digital archive URI");
const Err NoDigitalArchiveEncryptionKey = Err::New("no digital archive encryption key");
const Err DigitalArchiveUriAlreadyEnhanced = Err::New("digital archive URI already enhanced");
const Err PasswordEncryptionAlgorithmNotSupported = Err::New("password encryption algorithm not supported");

namespace {

constexpr size_t kSaltLength = 64;

Result<std::string> CurrentPdfDate() {
  try {
    return QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
  } catch (const std::exception& e) {
    return Fail(fmt::format("current time as PDF date: {}", e.what()));
  }
}

void SetString(QPDFObjectHandle info, const std::string& key, std::string_view bytes) {
  info.replaceKey(key, QPDFObjectHandle::newString(std::string(bytes)));
}

// The last "/"-separated piece of the link's (decoded) path; empty for a link without path.
Result<std::string> FileUID(std::string_view link) {
  auto url = NV_TRY(urls::ParseURL(link));
  size_t slash = url.path.rfind('/');
  return slash == std::string::npos ? url.path : url.path.substr(slash + 1);
}

}  // namespace

std::string ProducerText() { return fmt::format("{} - PDF library v{}", kCreatorText, kPdfLibraryVersion); }

// All checks and decoding come before the first assignment, so a returned failure leaves the
// options as they were.
Status enhanceDigitalArchiveUriWithFragment(model::DocumentOptions& options) {
  model::DigitalArchiveOptions& archive = options.DigitalArchiveOptions;
  if (archive.Uri.empty()) return Fail(NoDigitalArchiveUri);
  if (archive.EncryptionKey.empty()) return Fail(NoDigitalArchiveEncryptionKey);
  // A link takes a fragment only once; a second call on the same options ends here instead of
  // replacing the key.
  if (archive.Uri.find('#') != std::string::npos) return Fail(DigitalArchiveUriAlreadyEnhanced);

  auto url = NV_TRY(urls::ParseURL(archive.Uri));
  // The options hold the key as hex, but the fragment carries the Base64 of the decoded bytes, so
  // the text has to be decoded first.
  auto key = NV_TRY(encoding::HexDecode(archive.EncryptionKey, crypt::kKeyHex));
  crypto::WipeOnExit wipe_key(key);

  // Each call works on its own copy of the parsed link, so the protected and the plain fragment
  // below can both be built from the same base.
  auto with_fragment = [&](std::string fragment) {
    urls::URL link = url;
    link.fragment = std::move(fragment);
    link.raw_fragment.clear();
    return link.String();
  };
  if (archive.PasswordEncryptionAlgorithm == crypt::kPasswordEncryptionNone) {
    std::string link = with_fragment(encoding::Base64Encode(key, encoding::kURLEncoding));
    archive.Uri = link;
    archive.QrCodeUri = link;
    return {};
  }
  if (archive.PasswordEncryptionAlgorithm == crypt::kPasswordEncryptionXORBase58) {
    auto protected_key = NV_TRY(encoding::HexDecode(archive.EncryptedEncryptionKey, crypt::kKeyHex));
    crypto::WipeOnExit wipe_protected(protected_key);
    // "&" is not in the URL alphabet of Base64, so it marks where the key ends and the algorithm's
    // name begins.
    archive.Uri = with_fragment(encoding::Base64Encode(protected_key, encoding::kURLEncoding) + "&" +
                                std::string(crypt::kPasswordEncryptionXORBase58));
    archive.QrCodeUri = with_fragment(encoding::Base64Encode(key, encoding::kURLEncoding));
    return {};
  }
  return Fail(PasswordEncryptionAlgorithmNotSupported);
}

Result<crypt::ClaimEncryptionKeys> addNorvantaMetadata(QPDFObjectHandle info, const model::DocumentOptions& options) {
  // Read before anything is written, so a failing clock leaves the dictionary untouched.
  auto now = NV_TRY(CurrentPdfDate());
  try {
    if (!info.isDictionary()) return Fail("document information is not a dictionary");
    SetString(info, "/Creator", kCreatorText);
    SetString(info, "/Producer", ProducerText());
    if (!info.hasKey("/CreationDate")) SetString(info, "/CreationDate", now);
    SetString(info, "/ModDate", now);

    if (!reader::HasNorvantaSalt(reader::DocumentInfo{info, std::nullopt})) {
      auto salt = NV_TRY(crypto::RandomString(kSaltLength));
      SetString(info, "/NorvantaSalt", salt);
    }

    // The new pair replaces one stored by an earlier write, and the same pair is returned, so the
    // caller's keys match the document's.
    auto keys = crypt::GenerateClaimEncryptionKeys();
    if (!keys) return Fail(keys.error());
    SetString(info, "/NorvantaEncryptionPrivateKey", keys->PrivateKey);
    SetString(info, "/NorvantaEncryptionPublicKey", keys->PublicKey);

    if (!options.DigitalArchiveOptions.Uri.empty()) {
      auto uid = NV_TRY(FileUID(options.DigitalArchiveOptions.Uri));
      SetString(info, "/NorvantaFileUID", uid);
    }

    // From here the options are fixed in the document; a later change to them would not reach the
    // stored JSON.
    auto json = NV_TRY(model::Marshal(options));
    SetString(info, "/NorvantaDocumentOptions", json);
    return *keys;
  } catch (const std::exception& e) {
    return Fail(fmt::format("write document information: {}", e.what()));
  }
}

Result<MetadataWritten> addMetadata(QPDFObjectHandle info, std::string_view archive_link,
                                    std::string_view document_key) {
  model::DocumentOptions options;
  options.DigitalArchiveOptions.Uri = std::string(archive_link);
  // The enhancement refuses an empty link, so it is skipped for one, and the metadata is written
  // without a file UID.
  if (!archive_link.empty()) {
    options.DigitalArchiveOptions.EncryptionKey = std::string(document_key);
    NV_TRY(enhanceDigitalArchiveUriWithFragment(options));
  }
  auto keys = NV_TRY(addNorvantaMetadata(info, options));
  return MetadataWritten{std::move(keys), options.DigitalArchiveOptions.Uri};
}

}  // namespace norvanta::pdf::writer
