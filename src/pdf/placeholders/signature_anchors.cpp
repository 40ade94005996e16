/*
 * Decodes anchor texts one by one and checks their required fields, stopping at the first that
 * fails.
 */
#include "pdf/placeholders/signature_anchors.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/json/decode.hpp"

namespace norvanta::pdf::placeholders {

namespace {

bool Blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

}  // namespace

Result<std::vector<model::SignatureAnchor>> ParseSignatureAnchors(const std::vector<std::string>& texts) {
  std::vector<model::SignatureAnchor> anchors;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Messages count anchors from 1, so the first text is "signature anchor 1".
    const size_t index = i + 1;
    model::SignatureAnchor anchor;
    auto decoded = json::Decode(texts[i]);
    // Bad JSON and JSON that doesn't fit the anchor type end in one status and share the message
    // below.
    Status read = decoded ? model::FromJson(*decoded, anchor) : Status(Fail(decoded.error()));
    if (!read) {
      return Fail(Err::Wrapped(fmt::format("invalid JSON in signature anchor {}: {}", index, read.error().Text()),
                               read.error()));
    }
    // An empty string counts as blank too, so a field left empty is caught here.
    if (Blank(anchor.ID) || Blank(anchor.Anchor)) {
      return Fail(fmt::format("invalid signature anchor {}: fields \"id\" and \"anchor\" are required", index));
    }
    anchors.push_back(std::move(anchor));
  }
  return anchors;
}

}  // namespace norvanta::pdf::placeholders
