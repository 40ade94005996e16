#pragma once
// A placeholder found in a document: an empty signature field, or marker or anchor text.
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/model/string_types.hpp"

namespace norvanta::pdf::model {

struct SignaturePlaceholder {
  model::PlaceholderType PlaceholderType{};
  int PageNumber = 0;               // counted from 1
  std::vector<double> Rectangle{};  // llx, lly, urx, ury
  std::string PlaceholderText{};    // the text found ("text_field" only)
  bool RemoveText = false;          // remove that text from the page when preparing
  int TextOccurrence = 0;           // an anchor's occurrence on its own page, from 1; else 0
  QPDFObjectHandle Widget{};        // the field's widget annotation ("signature_field" only)
  // The field itself ("signature_field" only), so that it leaves the form by identity: another
  // field of the same name stays.
  QPDFObjectHandle Field{};
};

}  // namespace norvanta::pdf::model
