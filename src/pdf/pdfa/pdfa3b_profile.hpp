#pragma once
// PDF/A-3B on the object layer: checking a document against the profile and applying it.
//
// Applying it: the document is written without encryption; JavaScript and the actions archival
// files may not hold are removed; every annotation is printable and visible and has an
// appearance; images are not interpolated; the form does not ask readers for appearances;
// standard fonts without a program get an embedded substitute; embedded files state their
// relationship, both names and a media type and are the catalog's associated files; the
// catalog gets an sRGB output intent and XMP metadata that identifies the file as PDF/A-3B and
// repeats the document information. The writer gives the trailer its /ID.
//
// What cannot be made to conform fails with an error that says what: a font without a program
// that has no substitute, device colour the output intent does not cover (DeviceCMYK under
// the sRGB intent) with no Default colour space. The check covers the same points, and that
// the information dictionary and the XMP metadata agree; it is not a complete validator.
#include <chrono>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::pdfa {

// What keeps the opened document from conforming; empty when nothing does. `encrypted`: the
// file as read was encrypted.
std::vector<std::string> PdfA3BProblems(QPDF& qpdf, bool encrypted);

// Applies the profile to the opened document; `now` is the time of the conversion (the
// document's modification date and the metadata date).
Status ApplyPdfA3B(QPDF& qpdf, std::chrono::system_clock::time_point now);

// Writes the whole document (a new file, not an update) without encryption, with the streams
// that archival files may not hold (LZW) decoded and compressed again; ends with the context.
// Its output's room, about the size of the file read, is weighed against the memory account.
Result<std::string> WritePdfA(const Context& ctx, const syntax::Document& document);

}  // namespace norvanta::pdf::pdfa
