#include "pdf/model/signature_position.hpp"

#include "pdf/model/field_decoder.hpp"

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
  FieldDecoder d(json, "SignaturePosition", path);
  d.Int("pageNo", out.PageNo);
  d.Float("llx", out.Llx);
  d.Float("lly", out.Lly);
  d.Float("height", out.Height);
  d.Int64("rotate", out.Rotate);
  d.Text("positioning", out.Positioning);
  d.Text("placeholder", out.Placeholder);
  return d.Finish();
}

Status FromJson(const nlohmann::ordered_json& json, SignatureBytesPosition& out,
                const std::string& path) {
  FieldDecoder d(json, "SignatureBytesPosition", path);
  d.Int64("start", out.Start);
  d.Int64("end", out.End);
  return d.Finish();
}

}  // namespace norvanta::pdf::model
