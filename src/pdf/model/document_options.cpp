#include "pdf/model/document_options.hpp"

#include "platform/json/field_reader.hpp"

namespace norvanta::pdf::model {

namespace {

using ojson = nlohmann::ordered_json;

}  // namespace

ojson ToJson(const VellumarkQROptions& value) {
  ojson j = ojson::object();
  j["llx"] = value.LLx;
  j["lly"] = value.LLy;
  j["page"] = value.Page;
  if (!value.Positioning.empty()) j["positioning"] = value.Positioning;
  j["height"] = value.Height;
  return j;
}

ojson ToJson(const DigitalArchiveOptions& value) {
  ojson j = ojson::object();
  j["uri"] = value.Uri;
  if (value.AddQrCode) j["addQrCode"] = true;
  if (!value.QrCodeUri.empty()) j["qrCodeUri"] = value.QrCodeUri;
  if (value.QrCodePlacement) j["qrCodePlacement"] = ToJson(*value.QrCodePlacement);
  if (!value.EncryptionKey.empty()) j["encryptionKey"] = value.EncryptionKey;
  if (!value.EncryptionKeyPassword.empty()) {
    j["encryptionKeyPassword"] = value.EncryptionKeyPassword;
  }
  if (!value.PasswordEncryptionAlgorithm.empty()) {
    j["passwordEncryptionAlgorithm"] = value.PasswordEncryptionAlgorithm;
  }
  if (!value.EncryptedEncryptionKey.empty()) {
    j["encryptedEncryptionKey"] = value.EncryptedEncryptionKey;
  }
  return j;
}

ojson ToJson(const PlaceholderInfo& value) {
  ojson j = ojson::object();
  j["pageNumber"] = value.PageNumber;
  // An empty list is an absent one.
  j["rectangle"] = value.Rectangle.empty() ? ojson(nullptr) : ojson(value.Rectangle);
  return j;
}

ojson ToJson(const DocumentOptions& value) {
  ojson j = ojson::object();
  if (!value.Locale.empty()) j["locale"] = value.Locale;
  if (!value.Branding.empty()) j["branding"] = value.Branding;
  j["digitalArchive"] = ToJson(value.DigitalArchiveOptions);
  if (!value.SignaturePlacement.empty()) j["signaturePlacement"] = value.SignaturePlacement;
  if (value.SignatureCount != 0) j["signatureCount"] = value.SignatureCount;
  if (value.SignatureCountMax != 0) j["signatureCountMax"] = value.SignatureCountMax;
  if (value.SignaturePageStart != 0) j["signaturePageStart"] = value.SignaturePageStart;
  if (value.SignaturePageEnd != 0) j["signaturePageEnd"] = value.SignaturePageEnd;
  if (value.SignaturePageColumns != 0) j["signaturePageColumns"] = value.SignaturePageColumns;
  if (!value.PlaceholderPositions.empty()) {
    ojson positions = ojson::object();
    for (const auto& [name, info] : value.PlaceholderPositions) positions[name] = ToJson(info);
    j["placeholderPositions"] = std::move(positions);
  }
  if (!value.SignatureAnchors.empty()) {
    ojson anchors = ojson::array();
    for (const auto& anchor : value.SignatureAnchors) anchors.push_back(ToJson(anchor));
    j["signatureAnchors"] = std::move(anchors);
  }
  return j;
}

Status FromJson(const ojson& json, VellumarkQROptions& out, const std::string& path) {
  json::FieldReader d(json, "VellumarkQROptions", path, json::kPlainRecordOptions);
  d.Float("llx", out.LLx);
  d.Float("lly", out.LLy);
  d.Unsigned("page", out.Page);
  d.Text("positioning", out.Positioning);
  d.Float("height", out.Height);
  return d.Done();
}

Status FromJson(const ojson& json, DigitalArchiveOptions& out, const std::string& path) {
  json::FieldReader d(json, "DigitalArchiveOptions", path, json::kPlainRecordOptions);
  d.Text("uri", out.Uri);
  d.Flag("addQrCode", out.AddQrCode);
  d.Text("qrCodeUri", out.QrCodeUri);
  d.Shared("qrCodePlacement", out.QrCodePlacement);
  d.Text("encryptionKey", out.EncryptionKey);
  d.Text("encryptionKeyPassword", out.EncryptionKeyPassword);
  d.Text("passwordEncryptionAlgorithm", out.PasswordEncryptionAlgorithm);
  d.Text("encryptedEncryptionKey", out.EncryptedEncryptionKey);
  return d.Done();
}

Status FromJson(const ojson& json, PlaceholderInfo& out, const std::string& path) {
  json::FieldReader d(json, "PlaceholderInfo", path, json::kPlainRecordOptions);
  d.Int("pageNumber", out.PageNumber);
  d.Floats("rectangle", out.Rectangle);
  return d.Done();
}

Status FromJson(const ojson& json, DocumentOptions& out, const std::string& path) {
  json::FieldReader d(json, "DocumentOptions", path, json::kPlainRecordOptions);
  d.Text("locale", out.Locale);
  d.Text("branding", out.Branding);
  d.Record("digitalArchive", out.DigitalArchiveOptions);
  d.Text("signaturePlacement", out.SignaturePlacement);
  d.Int("signatureCount", out.SignatureCount);
  d.Int("signatureCountMax", out.SignatureCountMax);
  d.Int("signaturePageStart", out.SignaturePageStart);
  d.Int("signaturePageEnd", out.SignaturePageEnd);
  d.Int("signaturePageColumns", out.SignaturePageColumns);
  d.RecordMap("placeholderPositions", out.PlaceholderPositions);
  d.Records("signatureAnchors", out.SignatureAnchors);
  return d.Done();
}

}  // namespace norvanta::pdf::model
