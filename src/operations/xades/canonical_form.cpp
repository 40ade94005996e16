#include "operations/xades/canonical_form.hpp"

#include <libxml/c14n.h>
#include <libxml/tree.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "operations/xades/libxml.hpp"
#include "platform/encoding/bytes.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/xml/free.hpp"

namespace norvanta::xades {

Result<std::string> CanonicalizeRoot(const Document& document) {
  xmlNode* root = xmlDocGetRootElement(document.Tree());
  if (root == nullptr) return Fail(std::string(detail::kNoRootElement));
  detail::XmlErrorCapture errors;
  // The copy stands alone in a document of its own, so that the top-level nodes around the
  // root (processing instructions, the type declaration) take no part in the canonical form.
  XmlDocPtr copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  xmlNode* copied = copy ? xmlDocCopyNode(root, copy.get(), 1) : nullptr;
  if (copied == nullptr) return Fail("xades: canonicalize: cannot copy the root element");
  xmlDocSetRootElement(copy.get(), copied);
  xmlChar* out = nullptr;
  const int size = xmlC14NDocDumpMemory(copy.get(), nullptr, XML_C14N_EXCLUSIVE_1_0, nullptr, 0, &out);
  if (size < 0 || out == nullptr) {
    if (out != nullptr) xml::Free(out);
    return Fail("xades: canonicalize: " +
                (errors.Message().empty() ? std::string("canonicalisation failed") : errors.Message()));
  }
  std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  xml::Free(out);
  return bytes;
}

std::string HashHex(std::string_view bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(encoding::AsBytes(bytes).data(), bytes.size(), digest.data());
  return "0x" + encoding::HexEncode(digest);
}

}  // namespace norvanta::xades
