/*
 * Converts the signature card between JSON and its record through one table shared by both
 * directions, so a changed key affects reading and writing together. ParseSignatureCard goes from
 * text to JSON value to card and stops at the first step that fails.
 */
#include "operations/records/register_params.hpp"

#include "platform/json/decode.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations {

namespace {

using json::Field;
using json::kOmitEmpty;

constexpr auto kSignatureCardConfig =
    json::Describe("SignatureCardConfig", Field(&SignatureCardConfig::Name, "name", kOmitEmpty),
                   Field(&SignatureCardConfig::FreeText1, "freeText1", kOmitEmpty),
                   Field(&SignatureCardConfig::FreeText2, "freeText2", kOmitEmpty),
                   Field(&SignatureCardConfig::AddDate, "addDate", kOmitEmpty),
                   Field(&SignatureCardConfig::HideBottomLineOne, "hideBottomLineOne", kOmitEmpty));

}  // namespace

Status FromJson(const json::Json& v, SignatureCardConfig& out) { return json::Read(v, out, kSignatureCardConfig); }
json::Json ToJson(const SignatureCardConfig& v) { return json::Write(v, kSignatureCardConfig); }

Result<SignatureCardConfig> ParseSignatureCard(std::string_view text) {
  SignatureCardConfig card;
  // Empty text is not a JSON document, so it has to return before Decode.
  if (text.empty()) return card;
  auto value = json::Decode(text);
  if (!value) return Fail(Err::Wrap("failed to parse signature-card JSON", value.error()));
  // Both failures share one prefix; the cause behind it tells malformed text from an unfitting
  // value.
  if (Status read = FromJson(*value, card); !read) {
    return Fail(Err::Wrap("failed to parse signature-card JSON", read.error()));
  }
  return card;
}

}  // namespace norvanta::operations
