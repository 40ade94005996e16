#include "pdf/model/signature_anchor.hpp"

#include "platform/json/field_reader.hpp"

namespace norvanta::pdf::model {

nlohmann::ordered_json ToJson(const SignatureAnchor& value) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = value.ID;
  j["anchor"] = value.Anchor;
  if (value.Occurrence != 0) j["occurrence"] = value.Occurrence;
  if (!value.X.empty()) j["x"] = value.X;
  if (!value.Y.empty()) j["y"] = value.Y;
  if (!value.W.empty()) j["w"] = value.W;
  if (!value.H.empty()) j["h"] = value.H;
  if (value.RemoveAnchor) j["removeAnchor"] = true;
  return j;
}

Status FromJson(const nlohmann::ordered_json& json, SignatureAnchor& out, const std::string& path) {
  json::FieldReader d(json, "SignatureAnchor", path, json::kPlainRecordOptions);
  d.Text("id", out.ID);
  d.Text("anchor", out.Anchor);
  d.Int("occurrence", out.Occurrence);
  d.Text("x", out.X);
  d.Text("y", out.Y);
  d.Text("w", out.W);
  d.Text("h", out.H);
  d.Flag("removeAnchor", out.RemoveAnchor);
  return d.Done();
}

}  // namespace norvanta::pdf::model
