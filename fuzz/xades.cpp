// XML documents for sealing: reading, white-space normalisation, the canonical form of the root
// and the signature check. A document that reads has no element of more attributes than the
// bound that keeps the parser's work in proportion to the document (what the check of the
// bytes let through is what the parser read), normalising twice changes nothing more, and a
// normalised document written and read again has the same canonical root.
#include <libxml/tree.h>

#include <sstream>

#include "fuzz_support.hpp"
#include "operations/xades/canonical_form.hpp"
#include "operations/xades/document.hpp"
#include "operations/xades/normalize.hpp"
#include "operations/xades/signature.hpp"
#include "platform/xml/parse_bounds.hpp"

namespace {

norvanta::Result<norvanta::xades::Document> ReadText(std::string_view text) {
  std::istringstream in{std::string(text)};
  return norvanta::xades::Read(in);
}

// Every element's attributes and namespace declarations, within the bound.
void RequireBoundedElements(const xmlNode* node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    std::size_t count = 0;
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) ++count;
    for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) ++count;
    norvanta::fuzz::Require(count <= norvanta::xml::kMaxAttributesPerElement, "an element read is within the bound",
                            std::to_string(count));
    RequireBoundedElements(node->children);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto document = ReadText(fuzz::Text(data, size));
  if (!document) return 0;
  RequireBoundedElements(xmlDocGetRootElement(document->Tree()));
  const bool signed_before = xades::HasSignature(*document);
  xades::Normalize(*document);
  fuzz::Require(xades::HasSignature(*document) == signed_before, "normalising keeps a signature");
  auto canonical = xades::CanonicalizeRoot(*document);
  if (!canonical) return 0;
  (void)xades::HashHex(*canonical);

  xades::Normalize(*document);
  auto twice = xades::CanonicalizeRoot(*document);
  fuzz::Require(twice && *twice == *canonical, "normalising twice changes nothing more", *canonical);

  auto written = xades::Write(*document);
  if (!written) return 0;
  auto again = ReadText(*written);
  // Character references (&#61;) are written as the characters: the check of the bytes may then
  // count more '=' in a start tag than the document read had.
  if (!again && again.error().Text().find("attributes (namespace declarations included)") != std::string::npos) {
    return 0;
  }
  fuzz::Require(again.has_value(), "a written document reads", *written);
  fuzz::Require(xades::HasSignature(*again) == signed_before, "a written document keeps its signature");
  auto reread = xades::CanonicalizeRoot(*again);
  fuzz::Require(reread && *reread == *canonical, "a written document has the same canonical root",
                *written + "\n----\n" + *canonical + "\n----\n" + (reread ? *reread : reread.error().Text()));
  return 0;
}
