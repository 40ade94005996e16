#pragma once
// The enveloped signature of a sealed document: finding one under the root element and
// appending the one the service returned.
#include <string_view>

#include "operations/xades/document.hpp"
#include "platform/result/result.hpp"

namespace norvanta::xades {

// The namespace of W3C XML Signature Syntax and Processing 1.0.
inline constexpr std::string_view kXmlDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// "xades: document already contains a ds:Signature element"; compare with errors::Is.
extern const Err ErrAlreadyContainsSignature;
// The same error under the name the sealing operation uses.
inline const Err& ErrSignatureAlreadyPresent = ErrAlreadyContainsSignature;

// True when a direct child element of the root is "Signature" in the XML Signature namespace,
// whatever its prefix; deeper signature elements do not count. False without a root.
bool HasSignature(const Document& document);

// Parses the signature XML text (as Read does) and appends a copy of its root element, which
// must be "Signature" in the XML Signature namespace, as the last child of the document's root,
// with no white space before it. Errors: "xades: document has no root element",
// ErrAlreadyContainsSignature, "xades: parse signature: <cause>", "xades: signature XML has no
// root element", "xades: expected ds:Signature root, got {<namespace>}<local name>". A failing
// call leaves the document unchanged.
Status Splice(Document& document, std::string_view signature_xml);

}  // namespace norvanta::xades
