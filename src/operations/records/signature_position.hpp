#pragma once
// A requested signature's place, exchanged between the fronts and the service as JSON text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pdf/model/signature_position.hpp"
#include "platform/api/signature_request_records.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// The service API's record of one signature place of an envelope item.
using api::SignaturePositionRepresentation;

// Every member is left out of the JSON when empty.
struct SignaturePosition {
  std::int64_t PageNo = 0;   // "pageNo"
  double Llx = 0;            // "llx", lower-left x
  double Lly = 0;            // "lly", lower-left y
  double Height = 0;         // "height", of the signature box
  std::int64_t Rotate = 0;   // "rotate"
  std::string Positioning;   // "positioning": "relative" or a measure in points
  std::string Placeholder;   // "placeholder": the placeholder field to sign in
  std::string LegalWeight;   // "legalWeight"
  std::string Jurisdiction;  // "jurisdiction"

  // True when every member is zero or empty.
  bool IsEmpty() const;
  // "" for an empty position; else its compact JSON object. A member that cannot be written (a
  // float that is not finite) is logged at error level and gives "".
  std::string String() const;
  // The place as one pending position of an envelope item, without a signing order.
  SignaturePositionRepresentation ToRepresentation() const;
  // The place as the PDF engine takes it; a page number beyond what the engine counts names no
  // page (the largest it counts).
  pdf::model::SignaturePosition EnginePosition() const;
};

Status FromJson(const nlohmann::ordered_json& v, SignaturePosition& out);
nlohmann::ordered_json ToJson(const SignaturePosition& v);

// The allowed positioning values of a signature position: "" (points), "relative", "placeholder".
const std::vector<std::string>& PositioningValues();
// The warnings of a positioning outside PositioningValues(): of a single position, and of one of
// a list of positions.
inline constexpr std::string_view kPositioningFallback = "unexpected positioning value, falling back to \"\".";
inline constexpr std::string_view kListPositioningFallback =
    "unexpected positioning value in signature position, falling back to \"\"";
// The positioning to use: the value when allowed, else "" after the warning `message` with the
// allowed values (and `position_index` when > 0).
std::string CheckedPositioning(const Context& ctx, const std::string& value, std::string_view message,
                               int position_index = 0);

}  // namespace norvanta::operations
