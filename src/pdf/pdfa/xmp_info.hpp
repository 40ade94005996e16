#pragma once
// Whether a document's XMP metadata says what its information dictionary says: an archival
// file must repeat every information entry that has an XMP counterpart (Title, Author,
// Subject, Keywords, Creator, Producer, CreationDate, ModDate) with an equivalent value.
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::pdfa {

// The information entries (as "/Producer", ...) whose XMP counterpart is missing or differs.
// The packet is read without loading anything it names; one that does not parse differs in
// every entry present.
std::vector<std::string> InfoEntriesMissingFromXmp(QPDFObjectHandle info, std::string_view xmp);

}  // namespace norvanta::pdf::pdfa
