#include "operations/xades/libxml.hpp"

#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <fmt/format.h>

#include <mutex>

#include "platform/memory/account.hpp"
#include "platform/xml/parse_bounds.hpp"

namespace norvanta::xades::detail {

namespace {

void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void RecordXmlError(void* capture, xmlErrorPtr error) {
  // Called from libxml2: an allocation refused here would unwind through the parser's frames.
  const memory::NoRefusalHere in_libxml2;
  if (capture == nullptr || error == nullptr) return;
  static_cast<XmlErrorCapture*>(capture)->Record(error->level, error->line,
                                                 error->message != nullptr ? error->message : "");
}

// The parser asks this for every external entity and DTD it would load; the answer is always
// no, whatever the parse options say.
xmlParserInputPtr RefuseExternalEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }
void SkipExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

struct ExternalEntityScan {
  std::string name;
};

void FindExternalEntity(void* payload, void* data, const xmlChar* name) {
  auto* scan = static_cast<ExternalEntityScan*>(data);
  const auto* entity = static_cast<const xmlEntity*>(payload);
  if (!scan->name.empty() || entity == nullptr) return;
  switch (entity->etype) {
    case XML_EXTERNAL_GENERAL_PARSED_ENTITY:
    case XML_EXTERNAL_GENERAL_UNPARSED_ENTITY:
    case XML_EXTERNAL_PARAMETER_ENTITY:
      scan->name = Text(name);
      break;
    default:
      break;
  }
}

// The type declaration may carry an internal subset only, without external entities.
Status CheckDocumentType(const xmlDoc* doc) {
  const xmlDtd* dtd = doc->intSubset;
  if (dtd == nullptr) return {};
  if (dtd->ExternalID != nullptr || dtd->SystemID != nullptr) {
    return Fail(
        fmt::format("xades: the document type declaration names the external DTD \"{}\"; "
                    "external DTDs are never loaded",
                    Text(dtd->SystemID != nullptr ? dtd->SystemID : dtd->ExternalID)));
  }
  ExternalEntityScan scan;
  for (void* table : {dtd->entities, dtd->pentities}) {
    if (table != nullptr) xmlHashScan(static_cast<xmlHashTablePtr>(table), FindExternalEntity, &scan);
  }
  if (!scan.name.empty()) {
    return Fail(
        fmt::format("xades: the document declares the external entity \"{}\"; "
                    "external entities are never loaded",
                    scan.name));
  }
  return {};
}

// Entities are not substituted, so a reference to a declared entity would stay a reference
// node whose meaning the canonical form and the written document could not agree on.
Status CheckNoEntityReferences(xmlNode* node) {
  while (node != nullptr) {
    if (node->type == XML_ENTITY_REF_NODE) {
      return Fail(
          fmt::format("xades: the entity reference &{}; is not supported; only character "
                      "references and the predefined entities are",
                      Text(node->name)));
    }
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        NV_TRY(CheckNoEntityReferences(attr->children));
      }
      NV_TRY(CheckNoEntityReferences(node->children));
    }
    node = node->next;
  }
  return {};
}

struct FreeParserCtxt {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

// libxml2 is set up before its per-thread handler is first read.
XmlErrorCapture::XmlErrorCapture()
    : previous_handler_((InitLibxml(), xmlStructuredError)), previous_context_(xmlStructuredErrorContext) {
  xmlSetStructuredErrorFunc(this, RecordXmlError);
}

XmlErrorCapture::~XmlErrorCapture() { xmlSetStructuredErrorFunc(previous_context_, previous_handler_); }

void XmlErrorCapture::Record(int level, int line, std::string_view message) {
  if (level <= level_) return;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  level_ = level;
  message_ = line > 0 ? fmt::format("line {}: {}", line, message) : std::string(message);
}

Result<XmlDocPtr> ParseXml(std::string_view text) {
  if (text.size() > kMaxDocumentBytes) {
    return Fail(fmt::format("xades: the document is larger than the limit of {} bytes", kMaxDocumentBytes));
  }
  // libxml2's work grows with the square of an element's attributes: bounded before it parses,
  // and while it parses.
  if (Status bounded = xml::CheckStartTags(text); !bounded) return Fail("xades: " + bounded.error().Text());
  XmlErrorCapture errors;
  std::unique_ptr<xmlParserCtxt, FreeParserCtxt> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) return Fail("xades: cannot create an XML parser");
  ctxt->sax->resolveEntity = RefuseExternalEntity;
  ctxt->sax->externalSubset = SkipExternalSubset;
  xml::ParseBudget budget(ctxt.get(), text.size());
  // Network access off; no entity substitution, DTD loading, default attributes or
  // validation; libxml2's size and depth limits stay (no huge mode).
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOWARNING));
  if (!budget.Exceeded().empty()) return Fail("xades: " + budget.Exceeded());
  if (!doc || ctxt->wellFormed == 0) {
    std::string message = errors.Message();
    return Fail("xades: " + (message.empty() ? std::string("the document is not well-formed XML") : message));
  }
  NV_TRY(CheckDocumentType(doc.get()));
  NV_TRY(CheckNoEntityReferences(doc->children));
  return doc;
}

}  // namespace norvanta::xades::detail
