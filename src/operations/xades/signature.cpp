#include "operations/xades/signature.hpp"

#include <libxml/tree.h>

#include <fmt/format.h>

#include "operations/xades/libxml.hpp"

namespace norvanta::xades {

const Err ErrAlreadyContainsSignature = Err::New("xades: document already contains a ds:Signature element");

namespace {

std::string_view XmlText(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The parser resolved each element's prefix (or the default namespace) to the declaration in
// scope; only the namespace URI and the local name decide.
bool IsSignatureElement(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE && XmlText(node->name) == "Signature" && node->ns != nullptr &&
         XmlText(node->ns->href) == kXmlDsigNamespace;
}

}  // namespace

bool HasSignature(const Document& document) {
  const xmlNode* root = xmlDocGetRootElement(document.Tree());
  if (root == nullptr) return false;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (IsSignatureElement(child)) return true;
  }
  return false;
}

Status Splice(Document& document, std::string_view signature_xml) {
  xmlDoc* doc = document.Tree();
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return Fail(std::string(detail::kNoRootElement));
  if (HasSignature(document)) return Fail(ErrAlreadyContainsSignature);
  auto parsed = detail::ParseXml(signature_xml);
  if (!parsed) return Fail(Err::Wrap("xades: parse signature", parsed.error()));
  const xmlNode* signature = xmlDocGetRootElement(parsed->get());
  if (signature == nullptr) return Fail("xades: signature XML has no root element");
  if (!IsSignatureElement(signature)) {
    return Fail(fmt::format("xades: expected ds:Signature root, got {{{}}}{}",
                            signature->ns != nullptr ? XmlText(signature->ns->href) : std::string_view(),
                            XmlText(signature->name)));
  }
  // The copy takes the element's own namespace declarations along, so it keeps its meaning
  // under any declarations of the document's root.
  xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(signature), doc, 1);
  if (copy == nullptr) return Fail("xades: splice: cannot copy the signature element");
  if (xmlAddChild(root, copy) == nullptr) {
    xmlFreeNode(copy);
    return Fail("xades: splice: cannot append the signature element");
  }
  return {};
}

}  // namespace norvanta::xades
