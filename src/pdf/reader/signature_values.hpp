#pragma once
// The signatures a document holds, wherever a reader finds them: the value (V) of every
// signature field that is a signature dictionary, among the form's fields (nested fields
// included) and among every page's annotations (a widget, with the fields above it). A signature
// reached only through a page, with no form naming it, is still one: readers find it there. An
// empty signature field holds none.
#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::reader {

// Calls `visit` with each signature value of the form's fields and of the pages' annotations, in
// no particular order, until it returns false; a document with neither has none. The page tree
// and the field trees are walked whole, whatever their depth: each page tree node once, each field
// at most twice (inheriting the signature field type and not), however many parents share it.
// qpdf's exceptions pass through.
void ForEachSignatureValue(QPDF& pdf, const std::function<bool(QPDFObjectHandle)>& visit);

}  // namespace norvanta::pdf::reader
