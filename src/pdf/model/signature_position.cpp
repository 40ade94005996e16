#include "pdf/model/signature_position.hpp"

#include "platform/json/field_reader.hpp"

namespace norvanta::pdf::model {

nlohmann::ordered_json ToJson(const SignaturePosition& value) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["pageNo"] = value.PageNo;
  j["llx"] = value.Llx;
  j["lly"] = value.Lly;
  j["height"] = value.Height;
  j["rotate"] = value.Rotate;
  j["positioning"] = value.Positioning;
  if (!value.Placeholder.empty()) j["placeholder"] = value.Placeholder;
  return j;
}

nlohmann::ordered_json ToJson(const SignatureBytesPosition& value) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["start"] = value.Start;
  j["end"] = value.End;
  return j;
}

Status FromJson(const nlohmann::ordered_json& json, SignaturePosition& out,
                const std::string& path) {
  json::FieldReader d(json, "SignaturePosition", path, json::kPlainRecordOptions);
  d.Int("pageNo", out.PageNo);
  d.Float("llx", out.Llx);
  d.Float("lly", out.Lly);
  d.Float("height", out.Height);
  d.Int("rotate", out.Rotate);
  d.Text("positioning", out.Positioning);
  d.Text("placeholder", out.Placeholder);
  return d.Done();
}

Status FromJson(const nlohmann::ordered_json& json, SignatureBytesPosition& out,
                const std::string& path) {
  json::FieldReader d(json, "SignatureBytesPosition", path, json::kPlainRecordOptions);
  d.Int("start", out.Start);
  d.Int("end", out.End);
  return d.Done();
}

}  // namespace norvanta::pdf::model
