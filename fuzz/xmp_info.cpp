// XMP metadata of outside documents against their information: reading it, and setting it to
// repeat the information. Property: once set, the metadata repeats every entry it can.
//
// Input: the Title, the Producer and the ModDate, one per line, then the packet.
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
  auto synced = pdf::pdfa::XmpSyncedWithInfo(fields[3], info);
  if (!synced) return 0;
  // Texts XML cannot carry (control characters, broken UTF-8) and dates that are no dates
  // cannot be repeated; everything else must be.
  for (const std::string& entry : pdf::pdfa::InfoEntriesMissingFromXmp(info, *synced)) {
    const std::string value = info.getKey(entry).getUTF8Value();
    bool representable = entry != "/ModDate" || pdf::pdfa::XmpDate(value).has_value();
    for (unsigned char c : value) representable = representable && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    if (entry != "/ModDate" && value.find('\r') != std::string::npos) representable = false;
    fuzz::Require(!representable, "set metadata repeats the information", entry + "\n" + *synced);
  }
  return 0;
}
