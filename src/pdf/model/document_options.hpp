#pragma once
// How a document was prepared. The JSON form of DocumentOptions is stored in every processed
// document ("NorvantaDocumentOptions"), so its member names, their order and which members are
// left out when empty are a file format:
//
//   {"locale","branding","digitalArchive":{"uri","addQrCode","qrCodeUri","qrCodePlacement":
//    {"llx","lly","page","positioning","height"},"encryptionKey","encryptionKeyPassword",
//    "passwordEncryptionAlgorithm","encryptedEncryptionKey"},"signaturePlacement",
//    "signatureCount","signatureCountMax","signaturePageStart","signaturePageEnd",
//    "signaturePageColumns","placeholderPositions":{name:{"pageNumber","rectangle"}},
//    "signatureAnchors":[...]}
//
// "digitalArchive" and its "uri" are always written, as are "llx", "lly", "page" and "height" of
// a QR placement and both members of a placeholder position; every other member is left out
// when it is empty, 0, false or absent.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/model/signature_anchor.hpp"
#include "pdf/model/string_types.hpp"
#include "platform/json/list.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::model {

// Where the Vellumark QR field goes.
struct VellumarkQROptions {
  double LLx = 0;
  double LLy = 0;
  std::uint64_t Page = 0;  // counted from 1
  model::Positioning Positioning;
  double Height = 0;
};

// The archive copy and the Vellumark QR code.
struct DigitalArchiveOptions {
  std::string Uri;  // carries the key material in its fragment once enhanced
  bool AddQrCode = false;
  std::string QrCodeUri;
  // Shared, not copied, with the record it was copied from; may be absent.
  std::shared_ptr<VellumarkQROptions> QrCodePlacement;
  std::string EncryptionKey;  // 64 lower-case hex characters
  std::string EncryptionKeyPassword;
  crypt::PasswordEncryptionAlgorithm PasswordEncryptionAlgorithm;
  std::string EncryptedEncryptionKey;
};

// Where one placeholder of a "placeholder" document lies.
struct PlaceholderInfo {
  std::int64_t PageNumber = 0;   // counted from 1
  json::List<double> Rectangle;  // llx, lly, urx, ury in page points
};

struct DocumentOptions {
  std::string Locale;
  model::Branding Branding;
  model::DigitalArchiveOptions DigitalArchiveOptions;
  model::SignaturePlacement SignaturePlacement;
  // Whole numbers of 64 bits: a stored document may hold any of them.
  std::int64_t SignatureCount = 0;
  std::int64_t SignatureCountMax = 0;
  std::int64_t SignaturePageStart = 0;
  std::int64_t SignaturePageEnd = 0;
  std::int64_t SignaturePageColumns = 0;
  std::map<std::string, PlaceholderInfo> PlaceholderPositions;  // written in ascending key order
  json::List<SignatureAnchor> SignatureAnchors;
};

nlohmann::ordered_json ToJson(const VellumarkQROptions& value);
nlohmann::ordered_json ToJson(const DigitalArchiveOptions& value);
nlohmann::ordered_json ToJson(const PlaceholderInfo& value);
nlohmann::ordered_json ToJson(const DocumentOptions& value);

// Reading: names match exactly first, then without regard to case; unknown members are ignored,
// missing ones keep their values; a member of the wrong type is an error.
Status FromJson(const nlohmann::ordered_json& json, VellumarkQROptions& out, const std::string& path = {});
Status FromJson(const nlohmann::ordered_json& json, DigitalArchiveOptions& out, const std::string& path = {});
Status FromJson(const nlohmann::ordered_json& json, PlaceholderInfo& out, const std::string& path = {});
Status FromJson(const nlohmann::ordered_json& json, DocumentOptions& out, const std::string& path = {});

}  // namespace norvanta::pdf::model
