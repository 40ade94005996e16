#pragma once
// Removal of the formatting white space between elements, before a document is hashed.
#include "operations/xades/document.hpp"

namespace norvanta::xades {

// In the root element and every element below it that has at least one child element, removes
// each text or CDATA child that is empty after trimming Unicode white space. Elements holding
// only character data keep it, white space included; comments, processing instructions and
// other text stay. Top-level nodes outside the root are not touched.
void Normalize(Document& document);

}  // namespace norvanta::xades
