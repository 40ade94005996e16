#pragma once
// The canonical form of a document's root element and the hash that the seal signs.
#include <string>
#include <string_view>

#include "operations/xades/document.hpp"
#include "platform/result/result.hpp"

namespace norvanta::xades {

// Exclusive XML Canonicalization 1.0 (W3C), without comments and with an empty inclusive
// namespace prefix list, of a copy of the root element. Fails with "xades: document has no
// root element" when there is none. The document is not changed.
Result<std::string> CanonicalizeRoot(const Document& document);

// "0x" followed by the 64 lower-case hex digits of the SHA-256 digest of the bytes.
std::string HashHex(std::string_view bytes);

}  // namespace norvanta::xades
