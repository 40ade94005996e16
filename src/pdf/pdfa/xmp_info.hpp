#pragma once
// Whether a document's XMP metadata says what its information dictionary says: an archival
// file must repeat every information entry that has an XMP counterpart (Title, Author,
// Subject, Keywords, Creator, Producer, CreationDate, ModDate) with an equivalent value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::pdfa {

// The information entries (as "/Producer", ...) whose XMP counterpart is missing or differs.
// The packet is read without loading anything it names; one that does not parse differs in
// every entry present.
std::vector<std::string> InfoEntriesMissingFromXmp(QPDFObjectHandle info, std::string_view xmp);

// The packet with the XMP counterparts of the information entries set to the entries' values
// (added to the first rdf:Description where missing) and xmp:MetadataDate set to the
// modification date; none when the packet does not parse or has no rdf:Description.
std::optional<std::string> XmpSyncedWithInfo(std::string_view xmp, QPDFObjectHandle info);

// After the system writes the information dictionary of a document whose XMP metadata claims
// PDF/A: the metadata is made to repeat the entries again, so the file keeps saying one thing.
// Returns the changed metadata stream (for an update to write), a null handle when nothing
// changed.
QPDFObjectHandle SyncArchivalMetadata(QPDF& qpdf);

}  // namespace norvanta::pdf::pdfa
