// XMP metadata of outside documents read against their information, as the PDF/A check reads
// it. Property: the packet the profile writes for the same information repeats every entry
// that has a value it can write.
//
// Input: the Title, the Producer and the ModDate, one per line, then a packet.
#include <libxml/xmlstring.h>
#include <qpdf/QPDFObjectHandle.hh>

#include "fuzz_support.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/pdfa/xmp_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 4);
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(fields[0])));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(std::string(fields[1])));
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(std::string(fields[2])));
  (void)pdf::pdfa::InfoEntriesMissingFromXmp(info, fields[3]);
  // Texts XML cannot carry (control characters, broken UTF-8, a carriage return) and dates that
  // are no dates cannot be repeated; everything else must be.
  const std::string written = pdf::pdfa::XmpPacket(info, 3, "B", "2024-01-01T00:00:00Z");
  for (const std::string& entry : pdf::pdfa::InfoEntriesMissingFromXmp(info, written)) {
    const std::string value = info.getKey(entry).getUTF8Value();
    bool representable = entry != "/ModDate" || pdf::pdfa::XmpDate(value).has_value();
    for (unsigned char c : value) representable = representable && (c >= 0x20 || c == '\t' || c == '\n');
    // Broken UTF-8 and U+FFFE/U+FFFF are written as U+FFFD.
    representable = representable && xmlCheckUTF8(BAD_CAST value.c_str()) != 0 &&
                    value.find("\xEF\xBF\xBE") == std::string::npos && value.find("\xEF\xBF\xBF") == std::string::npos;
    fuzz::Require(!representable, "the written packet repeats the information", entry + "\n" + written);
  }
  return 0;
}
