#include "operations/xades/normalize.hpp"
#include "platform/encoding/utf8.hpp"

#include <libxml/tree.h>

#include <string_view>

namespace norvanta::xades {

namespace {

// Unicode's White_Space characters: the ASCII ones, next line, no-break space and the space,
// line and paragraph separators.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// True when the UTF-8 text holds nothing but white space. libxml2 keeps text as valid UTF-8;
// a byte that does not start a sequence counts as content.
bool IsBlankText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!IsUnicodeSpace(encoding::NextCodePoint(text, i))) return false;
  }
  return true;
}

bool IsCharacterData(const xmlNode* node) {
  return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

void StripWhitespace(xmlNode* element) {
  bool has_child_element = false;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    has_child_element = has_child_element || child->type == XML_ELEMENT_NODE;
  }
  if (has_child_element) {
    xmlNode* child = element->children;
    while (child != nullptr) {
      xmlNode* next = child->next;
      if (IsCharacterData(child) &&
          (child->content == nullptr || IsBlankText(reinterpret_cast<const char*>(child->content)))) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
      child = next;
    }
  }
  // The parser bounds the depth of the tree, and with it this recursion.
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) StripWhitespace(child);
  }
}

}  // namespace

void Normalize(Document& document) {
  xmlNode* root = xmlDocGetRootElement(document.Tree());
  if (root != nullptr) StripWhitespace(root);
}

}  // namespace norvanta::xades
