#include "operations/xades/normalize.hpp"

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
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t length = 0;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      length = 3;
    } else {
      return false;  // four-byte characters are never white space
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!IsUnicodeSpace(c)) return false;
    i += length;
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
