/*
 * Converts the four option records to and from JSON through one constant table per record. ToJson
 * and FromJson for a record use the same table, so a key added or renamed there changes reading
 * and writing together, and a member missing from it takes part in neither. The overloads are
 * chosen by the record's type.
 */
#include "pdf/model/document_options.hpp"

#include "platform/json/record.hpp"

namespace norvanta::pdf::model {

namespace {

using json::Field;
using json::kOmitEmpty;

// The JSON keys are spelled out rather than derived from the member names, so a member can be
// renamed freely, while a changed string breaks JSON that is already stored. Only "positioning"
// has kOmitEmpty: a coordinate of 0 is a real position and stays in the output.
constexpr auto kVellumarkQROptions = json::Describe(
    "VellumarkQROptions", json::kPlainRecordOptions, Field(&VellumarkQROptions::LLx, "llx"),
    Field(&VellumarkQROptions::LLy, "lly"), Field(&VellumarkQROptions::Page, "page"),
    Field(&VellumarkQROptions::Positioning, "positioning", kOmitEmpty), Field(&VellumarkQROptions::Height, "height"));

// "uri" is the one key here without kOmitEmpty.
constexpr auto kDigitalArchiveOptions = json::Describe(
    "DigitalArchiveOptions", json::kPlainRecordOptions, Field(&DigitalArchiveOptions::Uri, "uri"),
    Field(&DigitalArchiveOptions::AddQrCode, "addQrCode", kOmitEmpty),
    Field(&DigitalArchiveOptions::QrCodeUri, "qrCodeUri", kOmitEmpty),
    Field(&DigitalArchiveOptions::QrCodePlacement, "qrCodePlacement", kOmitEmpty),
    Field(&DigitalArchiveOptions::EncryptionKey, "encryptionKey", kOmitEmpty),
    Field(&DigitalArchiveOptions::EncryptionKeyPassword, "encryptionKeyPassword", kOmitEmpty),
    Field(&DigitalArchiveOptions::PasswordEncryptionAlgorithm, "passwordEncryptionAlgorithm", kOmitEmpty),
    Field(&DigitalArchiveOptions::EncryptedEncryptionKey, "encryptedEncryptionKey", kOmitEmpty));

// "rectangle" is written as null when empty (an absent list).
constexpr auto kPlaceholderInfo =
    json::Describe("PlaceholderInfo", json::kPlainRecordOptions, Field(&PlaceholderInfo::PageNumber, "pageNumber"),
                   Field(&PlaceholderInfo::Rectangle, "rectangle"));

// "digitalArchive" lacks kOmitEmpty, unlike its neighbours. GetNextSignaturePosition reads the
// maximum count, the page range and the columns, so these keys must survive a round trip for later
// signatures to find their slots.
constexpr auto kDocumentOptions =
    json::Describe("DocumentOptions", json::kPlainRecordOptions, Field(&DocumentOptions::Locale, "locale", kOmitEmpty),
                   Field(&DocumentOptions::Branding, "branding", kOmitEmpty),
                   Field(&DocumentOptions::DigitalArchiveOptions, "digitalArchive"),
                   Field(&DocumentOptions::SignaturePlacement, "signaturePlacement", kOmitEmpty),
                   Field(&DocumentOptions::SignatureCount, "signatureCount", kOmitEmpty),
                   Field(&DocumentOptions::SignatureCountMax, "signatureCountMax", kOmitEmpty),
                   Field(&DocumentOptions::SignaturePageStart, "signaturePageStart", kOmitEmpty),
                   Field(&DocumentOptions::SignaturePageEnd, "signaturePageEnd", kOmitEmpty),
                   Field(&DocumentOptions::SignaturePageColumns, "signaturePageColumns", kOmitEmpty),
                   Field(&DocumentOptions::PlaceholderPositions, "placeholderPositions", kOmitEmpty),
                   Field(&DocumentOptions::SignatureAnchors, "signatureAnchors", kOmitEmpty));

}  // namespace

// ordered_json keeps keys in insertion order, so reordering a table's entries can change the
// written text.
nlohmann::ordered_json ToJson(const VellumarkQROptions& value) { return json::Write(value, kVellumarkQROptions); }
nlohmann::ordered_json ToJson(const DigitalArchiveOptions& value) { return json::Write(value, kDigitalArchiveOptions); }
nlohmann::ordered_json ToJson(const PlaceholderInfo& value) { return json::Write(value, kPlaceholderInfo); }
nlohmann::ordered_json ToJson(const DocumentOptions& value) { return json::Write(value, kDocumentOptions); }

// The record is filled in place and nothing here restores it after a failed read, so callers
// should check the status before using it.
Status FromJson(const nlohmann::ordered_json& v, VellumarkQROptions& out, const std::string& path) {
  return json::Read(v, out, kVellumarkQROptions, path);
}
Status FromJson(const nlohmann::ordered_json& v, DigitalArchiveOptions& out, const std::string& path) {
  return json::Read(v, out, kDigitalArchiveOptions, path);
}
Status FromJson(const nlohmann::ordered_json& v, PlaceholderInfo& out, const std::string& path) {
  return json::Read(v, out, kPlaceholderInfo, path);
}
Status FromJson(const nlohmann::ordered_json& v, DocumentOptions& out, const std::string& path) {
  return json::Read(v, out, kDocumentOptions, path);
}

}  // namespace norvanta::pdf::model
