#pragma once
// Small PDFs for the reader tests, made with qpdf at test time: raw-byte information entries
// and signature fields. Directories and tool runs come from pdf_test_support.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf_test_support.hpp"

namespace norvanta::pdf::reader_test {

// A one-page document; `edit` may change it before it is written.
std::string MakePdf(const std::function<void(QPDF&)>& edit = {});

// A one-page document whose information dictionary holds these entries as strings (raw bytes).
std::string MakePdfWithInfo(const std::vector<std::pair<std::string, std::string>>& entries);

// A one-page document whose form holds one signature field "Signature1". With `reserve_value`
// the field's value is a signature dictionary with a zeroed /Contents of 8192 bytes and a
// placeholder /ByteRange, ready for SignPdf. `edit` may change the document before it is
// written; it gets the signature field.
std::string MakePdfWithSignatureField(bool reserve_value,
                                      const std::function<void(QPDF&, QPDFObjectHandle)>& edit = {});

// Fills the reserved signature of a MakePdfWithSignatureField(true) document with a detached
// CMS signature made by `openssl cms` over its byte ranges, with a test PKI made in `dir`.
// Empty on failure.
std::string SignPdf(const std::string& pdf, const test_support::ScratchDir& dir);

}  // namespace norvanta::pdf::reader_test
