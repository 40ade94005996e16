// XMP metadata of outside documents read against their information, as the PDF/A check reads
// it, and made to follow the information again after the system writes it. Property: the
// packet the profile writes for the same information repeats every entry that has a value it
// can write, and a packet made to follow keeps the PDF/A part claimed.
//
// Input: the Title, the Producer and the ModDate, one per line, then a packet.
#include <libxml/xmlstring.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "fuzz_support.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/pdfa/xmp_packet.hpp"

namespace {

using norvanta::pdf::pdfa::InfoEntriesMissingFromXmp;

// Texts XML cannot carry (control characters, broken UTF-8, a carriage return) and dates that
// are no dates cannot be repeated; everything else must be.
void RequireRepeated(QPDFObjectHandle info, const std::string& written) {
  using namespace norvanta;
  for (const std::string& entry : InfoEntriesMissingFromXmp(info, written)) {
    const std::string value = info.getKey(entry).getUTF8Value();
    bool representable = entry != "/ModDate" || pdf::pdfa::XmpDate(value).has_value();
    for (unsigned char c : value) representable = representable && (c >= 0x20 || c == '\t' || c == '\n');
    // Broken UTF-8 and U+FFFE/U+FFFF are written as U+FFFD.
    representable = representable && xmlCheckUTF8(BAD_CAST value.c_str()) != 0 &&
                    value.find("\xEF\xBF\xBE") == std::string::npos && value.find("\xEF\xBF\xBF") == std::string::npos;
    fuzz::Require(!representable, "the written packet repeats the information", entry + "\n" + written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 4);
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(fields[0])));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(std::string(fields[1])));
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(std::string(fields[2])));
  (void)InfoEntriesMissingFromXmp(info, fields[3]);
  RequireRepeated(info, pdf::pdfa::XmpPacket(info, 3, "B", "2024-01-01T00:00:00Z"));

  // The same packet as a document's metadata, after the system wrote the information.
  QPDF qpdf;
  qpdf.emptyPDF();
  qpdf.getTrailer().replaceKey("/Info", qpdf.makeIndirectObject(info));
  QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&qpdf, std::string(fields[3]));
  qpdf.getRoot().replaceKey("/Metadata", metadata);
  QPDFObjectHandle synced = pdf::pdfa::SyncArchivalMetadata(qpdf);
  if (!synced.isStream()) return 0;
  auto bytes = synced.getStreamData(qpdf_dl_all);
  const std::string written(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
  const auto before = pdf::pdfa::ReadPdfaClaim(fields[3]);
  const auto after = pdf::pdfa::ReadPdfaClaim(written);
  fuzz::Require(before.part == after.part, "the packet keeps the part claimed", written);
  RequireRepeated(qpdf.getTrailer().getKey("/Info"), written);
  return 0;
}
