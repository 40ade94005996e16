#pragma once
// Anchors as users pass them: one JSON text per anchor (the "signature-anchors" option or query
// parameter).
#include <string>
#include <vector>

#include "pdf/model/signature_anchor.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

// Each text decoded into an anchor, in order; "id" and "anchor" must hold more than white
// space. The first failure ends the call and no anchors are returned.
Result<std::vector<model::SignatureAnchor>> ParseSignatureAnchors(const std::vector<std::string>& texts);

}  // namespace norvanta::pdf::placeholders
