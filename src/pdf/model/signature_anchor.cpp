/*
 * Converts SignatureAnchor to and from JSON through one shared table of fields and keys, so
 * writing and reading use the same names.
 */
#include "pdf/model/signature_anchor.hpp"

#include "platform/json/record.hpp"

namespace norvanta::pdf::model {

namespace {

using json::Field;
using json::kOmitEmpty;

// "id" and "anchor" lack kOmitEmpty and are written even when empty. An Occurrence of 0 is left
// out, which loses nothing because 0 is also the field's default.
constexpr auto kSignatureAnchor = json::Describe(
    "SignatureAnchor", json::kPlainRecordOptions, Field(&SignatureAnchor::ID, "id"),
    Field(&SignatureAnchor::Anchor, "anchor"), Field(&SignatureAnchor::Occurrence, "occurrence", kOmitEmpty),
    Field(&SignatureAnchor::X, "x", kOmitEmpty), Field(&SignatureAnchor::Y, "y", kOmitEmpty),
    Field(&SignatureAnchor::W, "w", kOmitEmpty), Field(&SignatureAnchor::H, "h", kOmitEmpty),
    Field(&SignatureAnchor::RemoveAnchor, "removeAnchor", kOmitEmpty));

}  // namespace

nlohmann::ordered_json ToJson(const SignatureAnchor& value) { return json::Write(value, kSignatureAnchor); }

Status FromJson(const nlohmann::ordered_json& v, SignatureAnchor& out, const std::string& path) {
  return json::Read(v, out, kSignatureAnchor, path);
}

}  // namespace norvanta::pdf::model
