#pragma once
// Taking empty signature fields that served as placeholders out of the document, so that the
// signature fields added later at their rectangles don't lie over empty ones.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/placeholders/signature_placeholders.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

// For the "signature_field" placeholders: their fields leave the form's top-level field list
// (by identity: another field of the same name stays; fields lower in the tree stay in the
// tree), and each page that shows one of their widgets is replaced by a copy without them.
// Errors: "invalid page number %d", "failed to get annotations for page %d: %w"; pages
// handled before a failing one stay replaced.
Status removeSignatureFieldPlaceholdersIfNeeded(QPDF& reader, const PlaceholderMap& placeholders);

// A new page (an indirect object of the page's document; direct when the page belongs to none)
// with every entry of the page but /Annots; the values are shared, the content included.
QPDFObjectHandle copyPageWithoutAnnotations(QPDFObjectHandle page);

}  // namespace norvanta::pdf::placeholders
