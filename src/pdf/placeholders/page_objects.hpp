#pragma once
// Pages and annotations as the placeholder steps walk them: qpdf's page list (which refuses
// loops in the page tree), and each page's annotations with repeats dropped.
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

Result<std::vector<QPDFObjectHandle>> AllPages(QPDF& reader);

// The page's /Annots in order; an annotation listed twice counts once. A page without /Annots
// has none; /Annots that is not an array fails.
Result<std::vector<QPDFObjectHandle>> PageAnnotations(QPDFObjectHandle page);

// Whether two handles are one object: the same indirect object, or the same direct value.
bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b);

}  // namespace norvanta::pdf::placeholders
