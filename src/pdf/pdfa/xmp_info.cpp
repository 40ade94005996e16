/*
 * Compares the information dictionary with the XMP packet and rewrites the packet when the two
 * disagree. Collect flattens the parsed packet into a map keyed by namespace and property name,
 * and kCounterparts tells which key each dictionary entry must match. Text must be equal byte for
 * byte, while dates are turned into instants, so two spellings of one moment agree. The rewriting
 * reads the claimed part and conformance before it replaces the stream, because the new packet is
 * built from the dictionary and those two values.
 */
#include "pdf/pdfa/xmp_info.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <qpdf/QPDF.hh>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "pdf/pdfa/xmp_packet.hpp"
#include "platform/xml/free.hpp"
#include "platform/xml/parse_bounds.hpp"

namespace norvanta::pdf::pdfa {

namespace {

// Elements and attributes are matched by these URIs and not by prefix, which a packet may choose
// freely.
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// `date` selects comparison by instant instead of by text.
struct Counterpart {
  const char* entry;
  std::string_view ns;
  const char* name;
  bool date;
};
// /Creator pairs with CreatorTool, while dc:creator holds the /Author. XmpPacket must write the
// same properties, or a packet just written would be reported as differing.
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

// xmlNodeGetContent hands over an allocated string, which is freed here once copied.
std::string Content(const xmlNode* node) {
  std::unique_ptr<xmlChar, xml::FreeXml> text(xmlNodeGetContent(node));
  return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

// The value of a property element: its first rdf:li (an Alt, Seq or Bag), else its text.
std::string PropertyValue(const xmlNode* property) {
  // Taking the item by itself matters: the text of the whole property would include the line
  // breaks and tabs around the containers and would not equal the dictionary's value. Of several
  // items the first one counts.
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
  // Bounds the recursion on deeply nested packets; siblings are walked by the loop and add no
  // depth.
  if (depth > 64) return;
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (std::string_view ns : {kDc, kPdf, kXmp}) {
      if (InNamespace(node, ns)) {
        out.try_emplace(std::string(ns) + " " + reinterpret_cast<const char*>(node->name), PropertyValue(node));
      }
      // Attributes are read on elements of other namespaces too, since the shorthand form puts
      // properties on rdf:Description.
      for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->ns == nullptr || attr->ns->href == nullptr || ns != reinterpret_cast<const char*>(attr->ns->href)) {
          continue;
        }
        // The attribute's own value: looking it up by name would walk the element's attributes
        // once for each of them.
        std::unique_ptr<xmlChar, xml::FreeXml> value(xmlNodeListGetString(node->doc, attr->children, 1));
        // A null value is stored as an empty string, so the property still counts as present.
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
  // Consumes `count` digits on success and nothing on failure.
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
  // Stops at the first absent field and keeps the defaults, so "2024-01" means midnight on 1
  // January 2024. A separator without two digits after it rejects the date.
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
    // Minutes east of UTC, 60 for "+01:00"; the return subtracts them. A date without a zone keeps
    // 0 and counts as UTC.
    offset = sign * (*hours * 60 + *minutes);
  } else if (!text.empty() && (text.front() == 'Z' || text.front() == 'z')) {
    text.remove_prefix(1);
  }
  if (!text.empty()) return std::nullopt;
  // Days from the civil date (proleptic Gregorian).
  const int y = *year - (fields[0] <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. The adjustment by 399 rounds the
  // division down for y = -1, which January or February of year 0 gives.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (fields[0] + (fields[0] > 2 ? -3 : 9)) + 2) / 5 + fields[1] - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-01-31, y is 2023, era 5, yoe 23, doy 336 and doe 8736, giving 730485 + 8736 - 719468
  // = 19753 days since 1970-01-01.
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return days * 86400 + fields[2] * 3600LL + fields[3] * 60LL + fields[4] - offset * 60LL;
}

}  // namespace

std::vector<std::string> InfoEntriesMissingFromXmp(QPDFObjectHandle info, std::string_view xmp) {
  std::vector<std::string> differing;
  // Without a dictionary there is nothing to repeat.
  if (!info.isDictionary()) return differing;
  std::map<std::string, std::string> properties;
  // A packet beyond the bounds that keep libxml2's work in proportion to its size is one that
  // does not parse.
  if (!xmp.empty() && xmp.size() < (std::size_t{64} << 20) && xml::CheckStartTags(xmp)) {
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (ctxt && ctxt->sax != nullptr) {
      // The budget is set up before parsing and asked afterwards; a document that exceeded it is
      // not collected, which leaves the map empty.
      xml::ParseBudget budget(ctxt.get(), xmp.size());
      std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
          xmlCtxtReadMemory(ctxt.get(), xmp.data(), static_cast<int>(xmp.size()), "metadata.xml", nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
          &xmlFreeDoc);
      if (doc && budget.Exceeded().empty()) Collect(xmlDocGetRootElement(doc.get()), properties);
    }
  }
  for (const Counterpart& counterpart : kCounterparts) {
    QPDFObjectHandle value = info.getKey(counterpart.entry);
    // Absent entries come back as null and are passed over, as are values that are not strings.
    if (!value.isString()) continue;
    const std::string text = value.getUTF8Value();
    const auto found = properties.find(std::string(counterpart.ns) + " " + counterpart.name);
    bool same = found != properties.end();
    if (same && counterpart.date) {
      // Both sides become seconds: "D:20240131120000+01'00'" and "2024-01-31T11:00:00Z" both give
      // 1706698800 and agree.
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

QPDFObjectHandle SyncArchivalMetadata(QPDF& qpdf) {
  try {
    QPDFObjectHandle metadata = qpdf.getRoot().getKey("/Metadata");
    if (!metadata.isStream()) return QPDFObjectHandle::newNull();
    auto data = metadata.getStreamData(qpdf_dl_all);
    // A view into `data`, which must stay alive until the claim and the comparison are done.
    const std::string_view xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const PdfaClaim claim = ReadPdfaClaim(xmp);
    // Part 0 means no claim, and such metadata is left alone.
    if (claim.part == 0) return QPDFObjectHandle::newNull();
    QPDFObjectHandle info = qpdf.getTrailer().getKey("/Info");
    if (InfoEntriesMissingFromXmp(info, xmp).empty()) return QPDFObjectHandle::newNull();
    // The metadata changes with the document: its date is the modification date just written.
    QPDFObjectHandle modified = info.getKey("/ModDate");
    std::optional<std::string> date = modified.isString() ? XmpDate(modified.getUTF8Value()) : std::nullopt;
    // Reached when /ModDate is missing or cannot be read as a date.
    if (!date) date = XmpDate(PdfDate(std::chrono::system_clock::now()));
    // The packet is plain text, so null filter and decode parameters go with it. Replacing the
    // data in place keeps existing references to the stream valid.
    metadata.replaceStreamData(XmpPacket(info, claim.part, claim.conformance, *date), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
    return metadata;
  } catch (const std::exception&) {
    // Metadata that cannot be read stays as it is.
    return QPDFObjectHandle::newNull();
  }
}

}  // namespace norvanta::pdf::pdfa
