/*
 * Converts a signature's page position and its byte span to and from JSON. Each record has one
 * table of fields and keys that serves both directions, so the written and the accepted names stay
 * the same.
 */
#include "pdf/model/signature_position.hpp"

#include "platform/json/record.hpp"

namespace norvanta::pdf::model {

namespace {

using json::Field;

// Zeros are written out, since 0 is a valid coordinate or rotation and a reader should see it
// stated. Only an empty Placeholder is dropped.
constexpr auto kSignaturePosition =
    json::Describe("SignaturePosition", json::kPlainRecordOptions, Field(&SignaturePosition::PageNo, "pageNo"),
                   Field(&SignaturePosition::Llx, "llx"), Field(&SignaturePosition::Lly, "lly"),
                   Field(&SignaturePosition::Height, "height"), Field(&SignaturePosition::Rotate, "rotate"),
                   Field(&SignaturePosition::Positioning, "positioning"),
                   Field(&SignaturePosition::Placeholder, "placeholder", json::kOmitEmpty));

// Neither bound is optional in the output: a default span is written with both "start" and "end"
// as 0.
constexpr auto kSignatureBytesPosition =
    json::Describe("SignatureBytesPosition", json::kPlainRecordOptions, Field(&SignatureBytesPosition::Start, "start"),
                   Field(&SignatureBytesPosition::End, "end"));

}  // namespace

nlohmann::ordered_json ToJson(const SignaturePosition& value) { return json::Write(value, kSignaturePosition); }
nlohmann::ordered_json ToJson(const SignatureBytesPosition& value) {
  return json::Write(value, kSignatureBytesPosition);
}

Status FromJson(const nlohmann::ordered_json& v, SignaturePosition& out, const std::string& path) {
  return json::Read(v, out, kSignaturePosition, path);
}
Status FromJson(const nlohmann::ordered_json& v, SignatureBytesPosition& out, const std::string& path) {
  return json::Read(v, out, kSignatureBytesPosition, path);
}

}  // namespace norvanta::pdf::model
