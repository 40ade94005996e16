#pragma once
// The signatures a document's form holds: the value (V) of every signature field, nested fields
// included, that is a signature dictionary. An empty signature field holds none.
#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::reader {

// Calls `visit` with each signature value of the form's fields, in no particular order, until it
// returns false; a document without a form has none. The field tree is walked whole, whatever its
// depth, each field object once. qpdf's exceptions pass through.
void ForEachSignatureValue(QPDF& pdf, const std::function<bool(QPDFObjectHandle)>& visit);

}  // namespace norvanta::pdf::reader
