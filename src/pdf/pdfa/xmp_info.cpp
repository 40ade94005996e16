#include "pdf/pdfa/xmp_info.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <map>
#include <memory>
#include <optional>

#include "pdf/pdfa/xmp_packet.hpp"

namespace norvanta::pdf::pdfa {

namespace {

constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct Counterpart {
  const char* entry;
  std::string_view ns;
  const char* name;
  bool date;
};
constexpr Counterpart kCounterparts[] = {
    {"/Title", kDc, "title", false},
    {"/Author", kDc, "creator", false},
    {"/Subject", kDc, "description", false},
    {"/Keywords", kPdf, "Keywords", false},
    {"/Creator", kXmp, "CreatorTool", false},
    {"/Producer", kPdf, "Producer", false},
    {"/CreationDate", kXmp, "CreateDate", true},
    {"/ModDate", kXmp, "ModifyDate", true},
};

bool InNamespace(const xmlNode* node, std::string_view ns) {
  return node->ns != nullptr && node->ns->href != nullptr && ns == reinterpret_cast<const char*>(node->ns->href);
}

std::string Content(const xmlNode* node) {
  std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(node), xmlFree);
  return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

// The value of a property element: its first rdf:li (an Alt, Seq or Bag), else its text.
std::string PropertyValue(const xmlNode* property) {
  for (const xmlNode* child = property->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || !InNamespace(child, kRdf)) continue;
    for (const xmlNode* item = child->children; item != nullptr; item = item->next) {
      if (item->type == XML_ELEMENT_NODE && InNamespace(item, kRdf) && xmlStrEqual(item->name, BAD_CAST "li")) {
        return Content(item);
      }
    }
  }
  return Content(property);
}

// Every property of the three namespaces, in element and in attribute form ("ns name" -> value;
// the first one found wins).
void Collect(const xmlNode* node, std::map<std::string, std::string>& out, int depth = 0) {
  if (depth > 64) return;
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (std::string_view ns : {kDc, kPdf, kXmp}) {
      if (InNamespace(node, ns)) {
        out.try_emplace(std::string(ns) + " " + reinterpret_cast<const char*>(node->name), PropertyValue(node));
      }
      for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr || attr->ns->href == nullptr || ns != reinterpret_cast<const char*>(attr->ns->href)) {
          continue;
        }
        std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetNsProp(node, attr->name, attr->ns->href), xmlFree);
        out.try_emplace(std::string(ns) + " " + reinterpret_cast<const char*>(attr->name),
                        value ? reinterpret_cast<const char*>(value.get()) : "");
      }
    }
    Collect(node->children, out, depth + 1);
  }
}

// A date as seconds since the epoch, from an XMP date ("2024-01-31T12:00:00+01:00", fields
// after the year optional, fractions ignored).
std::optional<long long> Instant(std::string_view text) {
  auto digits = [&](std::size_t count) -> std::optional<int> {
    if (text.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return value;
  };
  auto year = digits(4);
  if (!year) return std::nullopt;
  int fields[5] = {1, 1, 0, 0, 0};
  const char separators[5] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    if (text.empty() || text.front() != separators[i]) break;
    text.remove_prefix(1);
    auto value = digits(2);
    if (!value) return std::nullopt;
    fields[i] = *value;
  }
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') text.remove_prefix(1);
  }
  int offset = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const int sign = text.front() == '+' ? 1 : -1;
    text.remove_prefix(1);
    auto hours = digits(2);
    if (!hours || text.empty() || text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    auto minutes = digits(2);
    if (!minutes) return std::nullopt;
    offset = sign * (*hours * 60 + *minutes);
  } else if (!text.empty() && (text.front() == 'Z' || text.front() == 'z')) {
    text.remove_prefix(1);
  }
  if (!text.empty()) return std::nullopt;
  // Days from the civil date (proleptic Gregorian).
  const int y = *year - (fields[0] <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (fields[0] + (fields[0] > 2 ? -3 : 9)) + 2) / 5 + fields[1] - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return days * 86400 + fields[2] * 3600LL + fields[3] * 60LL + fields[4] - offset * 60LL;
}

constexpr std::string_view kPrefixes[][2] = {{kDc, "dc"}, {kPdf, "pdf"}, {kXmp, "xmp"}};

xmlNode* FirstElement(xmlNode* node, std::string_view ns, const char* name, int depth = 0) {
  if (depth > 64) return nullptr;
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (InNamespace(node, ns) && xmlStrEqual(node->name, BAD_CAST name)) return node;
    if (xmlNode* found = FirstElement(node->children, ns, name, depth + 1)) return found;
  }
  return nullptr;
}

// The rdf:Description that holds `ns name` as an attribute, or null.
xmlNode* AttributeHolder(xmlNode* node, std::string_view ns, const char* name, int depth = 0) {
  if (depth > 64) return nullptr;
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
      if (attr->ns != nullptr && attr->ns->href != nullptr && ns == reinterpret_cast<const char*>(attr->ns->href) &&
          xmlStrEqual(attr->name, BAD_CAST name)) {
        return node;
      }
    }
    if (xmlNode* found = AttributeHolder(node->children, ns, name, depth + 1)) return found;
  }
  return nullptr;
}

void SetText(xmlNode* node, const std::string& text) {
  xmlNode* child = node->children;
  while (child != nullptr) {
    xmlNode* next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
  xmlAddChild(node, xmlNewText(BAD_CAST text.c_str()));
}

// Sets the property `ns name` to `value` where it stands (element, list item or attribute), or
// adds it to `description`.
void SetProperty(xmlDoc* doc, xmlNode* root, xmlNode* description, std::string_view ns, const char* name,
                 const std::string& value, const char* list) {
  if (xmlNode* holder = AttributeHolder(root, ns, name)) {
    xmlNs* space = xmlSearchNsByHref(doc, holder, BAD_CAST std::string(ns).c_str());
    xmlSetNsProp(holder, space, BAD_CAST name, BAD_CAST value.c_str());
    return;
  }
  if (xmlNode* element = FirstElement(root, ns, name)) {
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || !InNamespace(child, kRdf)) continue;
      for (xmlNode* item = child->children; item != nullptr; item = item->next) {
        if (item->type == XML_ELEMENT_NODE && xmlStrEqual(item->name, BAD_CAST "li")) return SetText(item, value);
      }
    }
    return SetText(element, value);
  }
  xmlNs* space = xmlSearchNsByHref(doc, description, BAD_CAST std::string(ns).c_str());
  if (space == nullptr) {
    for (const auto& [href, prefix] : kPrefixes) {
      if (href == ns)
        space = xmlNewNs(description, BAD_CAST std::string(href).c_str(), BAD_CAST std::string(prefix).c_str());
    }
  }
  xmlNode* element = xmlNewChild(description, space, BAD_CAST name, nullptr);
  if (list == nullptr) return SetText(element, value);
  xmlNs* rdf = xmlSearchNsByHref(doc, description, BAD_CAST std::string(kRdf).c_str());
  xmlNode* container = xmlNewChild(element, rdf, BAD_CAST list, nullptr);
  xmlNode* item = xmlNewChild(container, rdf, BAD_CAST "li", nullptr);
  if (std::string_view(list) == "Alt") xmlNodeSetLang(item, BAD_CAST "x-default");
  SetText(item, value);
}

}  // namespace

std::optional<std::string> XmpSyncedWithInfo(std::string_view xmp, QPDFObjectHandle info) {
  if (xmp.empty() || xmp.size() >= (std::size_t{64} << 20) || !info.isDictionary()) return std::nullopt;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(xmp.data(), static_cast<int>(xmp.size()), "metadata.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* description = FirstElement(root, kRdf, "Description");
  if (description == nullptr) return std::nullopt;
  for (const Counterpart& counterpart : kCounterparts) {
    QPDFObjectHandle value = info.getKey(counterpart.entry);
    if (!value.isString()) continue;
    std::optional<std::string> text = value.getUTF8Value();
    if (counterpart.date) text = XmpDate(*text);
    if (!text) continue;
    const char* list = counterpart.ns != kDc                             ? nullptr
                       : std::string_view(counterpart.name) == "creator" ? "Seq"
                                                                         : "Alt";
    SetProperty(doc.get(), root, description, counterpart.ns, counterpart.name, *text, list);
    if (std::string_view(counterpart.entry) == "/ModDate") {
      SetProperty(doc.get(), root, description, kXmp, "MetadataDate", *text, nullptr);
    }
  }
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return std::nullopt;
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> held(buffer, &xmlBufferFree);
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
  if (save == nullptr) return std::nullopt;
  xmlSaveDoc(save, doc.get());
  if (xmlSaveClose(save) < 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
}

QPDFObjectHandle SyncArchivalMetadata(QPDF& qpdf) {
  try {
    QPDFObjectHandle metadata = qpdf.getRoot().getKey("/Metadata");
    if (!metadata.isStream()) return QPDFObjectHandle::newNull();
    auto data = metadata.getStreamData(qpdf_dl_all);
    const std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    if (ReadPdfaClaim(xmp).part == 0) return QPDFObjectHandle::newNull();
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (InfoEntriesMissingFromXmp(info, xmp).empty()) return QPDFObjectHandle::newNull();
    auto synced = XmpSyncedWithInfo(xmp, info);
    if (!synced) return QPDFObjectHandle::newNull();
    metadata.replaceStreamData(*synced, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return metadata;
  } catch (const std::exception&) {
    // Metadata that cannot be read stays as it is.
    return QPDFObjectHandle::newNull();
  }
}

std::vector<std::string> InfoEntriesMissingFromXmp(QPDFObjectHandle info, std::string_view xmp) {
  std::vector<std::string> differing;
  if (!info.isDictionary()) return differing;
  std::map<std::string, std::string> properties;
  if (!xmp.empty() && xmp.size() < (std::size_t{64} << 20)) {
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xmp.data(), static_cast<int>(xmp.size()), "metadata.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        &xmlFreeDoc);
    if (doc) Collect(xmlDocGetRootElement(doc.get()), properties);
  }
  for (const Counterpart& counterpart : kCounterparts) {
    QPDFObjectHandle value = info.getKey(counterpart.entry);
    if (!value.isString()) continue;
    const std::string text = value.getUTF8Value();
    const auto found = properties.find(std::string(counterpart.ns) + " " + counterpart.name);
    bool same = found != properties.end();
    if (same && counterpart.date) {
      const auto wanted = XmpDate(text);
      const auto info_time = wanted ? Instant(*wanted) : std::nullopt;
      // An information date that is no date cannot be repeated; the profile removes it.
      same = info_time && Instant(found->second) == info_time;
    } else if (same) {
      same = found->second == text;
    }
    if (!same) differing.emplace_back(counterpart.entry);
  }
  return differing;
}

}  // namespace norvanta::pdf::pdfa
