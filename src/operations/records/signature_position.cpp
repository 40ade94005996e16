/*
 * Converts a signature place between its JSON text, the service's record and the PDF engine's
 * type, and checks positioning values. The JSON table carries most of it: IsEmpty asks whether the
 * written object has any key, String builds on IsEmpty, and ToRepresentation builds on String.
 * EnginePosition bypasses JSON and copies the members directly.
 */
#include "operations/records/signature_position.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

using json::Field;
using json::kOmitEmpty;

// IsEmpty relies on kOmitEmpty standing on every entry: one entry without it would make even a
// default position count as filled, and a member missing here would be ignored by the check.
constexpr auto kSignaturePosition = json::Describe(
    "SignaturePosition", Field(&SignaturePosition::PageNo, "pageNo", kOmitEmpty),
    Field(&SignaturePosition::Llx, "llx", kOmitEmpty), Field(&SignaturePosition::Lly, "lly", kOmitEmpty),
    Field(&SignaturePosition::Height, "height", kOmitEmpty), Field(&SignaturePosition::Rotate, "rotate", kOmitEmpty),
    Field(&SignaturePosition::Positioning, "positioning", kOmitEmpty),
    Field(&SignaturePosition::Placeholder, "placeholder", kOmitEmpty),
    Field(&SignaturePosition::LegalWeight, "legalWeight", kOmitEmpty),
    Field(&SignaturePosition::Jurisdiction, "jurisdiction", kOmitEmpty));

// The members as log attributes, for a position that cannot be written as JSON.
logs::Attr PositionAttr(const SignaturePosition& p) {
  return logs::Group("signature_position",
                     {logs::Int("pageNo", p.PageNo), logs::Attr("llx", p.Llx), logs::Attr("lly", p.Lly),
                      logs::Attr("height", p.Height), logs::Int("rotate", p.Rotate),
                      logs::String("positioning", p.Positioning), logs::String("placeholder", p.Placeholder),
                      logs::String("legalWeight", p.LegalWeight), logs::String("jurisdiction", p.Jurisdiction)});
}

}  // namespace

Status FromJson(const json::Json& v, SignaturePosition& out) { return json::Read(v, out, kSignaturePosition); }
json::Json ToJson(const SignaturePosition& v) { return json::Write(v, kSignaturePosition); }

bool SignaturePosition::IsEmpty() const { return ToJson(*this).empty(); }

std::string SignaturePosition::String() const {
  // Without this check a default position would come out as the text {} instead of no text.
  if (IsEmpty()) return "";
  auto text = json::Encode(ToJson(*this));
  if (!text) {
    // The method takes no context, so the error is logged under a fresh one.
    logs::Error(Context(), "Marshalling signature position", {PositionAttr(*this)});
    return "";
  }
  return *std::move(text);
}

// Legal weight and jurisdiction go out twice, inside the position text and as fields of their own.
// If the text cannot be written, Position is empty but the record is still returned as pending.
SignaturePositionRepresentation SignaturePosition::ToRepresentation() const {
  SignaturePositionRepresentation r;
  r.Position = String();
  r.LegalWeight = LegalWeight;
  r.Jurisdiction = Jurisdiction;
  r.Status = "pending";
  return r;
}

pdf::model::SignaturePosition SignaturePosition::EnginePosition() const {
  constexpr std::int64_t kLargest = std::numeric_limits<int>::max();
  // The clamp must come before the cast: with a 32-bit int, page 4294967297 would otherwise wrap
  // to 1 and name a real page, whereas now it becomes 2147483647.
  const auto page = static_cast<int>(std::clamp<std::int64_t>(PageNo, -kLargest, kLargest));
  return {page, Llx, Lly, Height, Rotate, Positioning, Placeholder};
}

const std::vector<std::string>& PositioningValues() {
  static const std::vector<std::string> values = {"", "relative", "placeholder"};
  return values;
}

std::string CheckedPositioning(const Context& ctx, const std::string& value, std::string_view message,
                               int position_index) {
  const auto& allowed = PositioningValues();
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return value;
  // The empty value comes first, so the list reads "[ relative placeholder]" with a leading space.
  const std::string listed = fmt::format("[{}]", fmt::join(allowed, " "));
  // Indexes are expected to count from 1; a list numbered from 0 would lose the index of its first
  // entry in the log.
  if (position_index > 0) {
    logs::Warn(ctx, message, {{"position_index", position_index}, {"allowed_values", listed}});
  } else {
    logs::Warn(ctx, message, {{"allowed_values", listed}});
  }
  return "";
}

}  // namespace norvanta::operations
