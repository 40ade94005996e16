#pragma once
// Whether a document's XMP metadata says what its information dictionary says: an archival
// file must repeat every information entry that has an XMP counterpart (Title, Author,
// Subject, Keywords, Creator, Producer, CreationDate, ModDate) with an equivalent value.
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace norvanta::pdf::pdfa {

// The information entries (as "/Producer", ...) whose XMP counterpart is missing or differs.
// The packet is read without loading anything it names; one that does not parse differs in
// every entry present.
std::vector<std::string> InfoEntriesMissingFromXmp(QPDFObjectHandle info, std::string_view xmp);

// After the system writes the information dictionary of a document whose XMP metadata claims
// PDF/A: when the metadata no longer repeats the information, it is written anew from it, as
// the PDF/A conversion writes it, keeping the part and conformance claimed (other properties of
// the old packet are not carried over). Returns the changed metadata stream, for an update to
// write; a null handle when nothing changed.
QPDFObjectHandle SyncArchivalMetadata(QPDF& qpdf);

}  // namespace norvanta::pdf::pdfa
