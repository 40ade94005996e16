#pragma once
// Placeholders of a document: where signatures can go, by name.
//
//  - empty signature fields, named by their partial names, at their widget's /Rect;
//  - "##SIG" markers in the page text: "##SIG" directly followed by a JSON object of texts
//    (no "}" inside) naming the place ("id", else "role") with optional "x", "y", "w", "h";
//  - anchors the caller gives: a text, which occurrence of it in the document, and the box's
//    offset and size relative to it.
//
// Marker and anchor boxes hang below the lower-left corner of the first glyph at or after the
// text's start. Page texts, markers and anchor texts are never logged, only their lengths.
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf/model/signature_anchor.hpp"
#include "pdf/model/signature_placeholder.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

using PlaceholderMap = std::map<std::string, model::SignaturePlaceholder>;

// Empty signature fields and "##SIG" markers (a marker replaces a field of the same name). One
// bad field, page or marker is passed over with a log record; only a failure to count the
// pages fails the call.
Result<PlaceholderMap> FindSignaturePlaceholders(const Context& ctx, QPDF& reader);

// The placeholders of the anchors, by anchor id. Strict: every anchor must be valid and found.
Result<PlaceholderMap> FindAnchorPlaceholders(const Context& ctx, QPDF& reader,
                                              const std::vector<model::SignatureAnchor>& anchors);

// Steps of FindSignaturePlaceholders.
PlaceholderMap findSignaturePlaceholdersFromSignatureFields(const Context& ctx, QPDF& reader, int page_count);
PlaceholderMap findSignatureRectanglesFromTextPlaceholders(const Context& ctx, QPDF& reader, int page_count);
// The 1-based page whose annotations hold the widget (the same object); 0 when none does.
int findPageForWidget(const Context& ctx, QPDF& reader, QPDFObjectHandle widget, int page_count);
Result<std::vector<double>> extractFieldRectangle(QPDFObjectHandle widget);

}  // namespace norvanta::pdf::placeholders
