/*
 * Builds the XMP packet of an archival document, finds the PDF/A claim in an existing one, and
 * converts dates for both the dictionary and the packet. Values travel from the dictionary through
 * TextEntry, dates also through XmpDate, then through XmlText into a body that is set into a fixed
 * frame. An entry that is missing, not a string or not a readable date leaves its property out.
 * The claim is found by text search for the pdfaid prefix, without parsing the XML.
 */
#include "pdf/pdfa/xmp_packet.hpp"
#include "platform/encoding/utf8.hpp"

#include <fmt/format.h>
#include <array>
#include <cctype>
#include <ctime>

namespace norvanta::pdf::pdfa {

namespace {

// XML text: markup characters escaped, characters XML 1.0 does not allow dropped.
// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when it is not one or
// is U+FFFE or U+FFFF, which XML does not allow.
std::size_t SequenceLength(std::string_view text) {
  // U+FFFE and U+FFFF are well-formed UTF-8, so they need their own test after decoding. Returning
  // 0 sends them down the same path in XmlText as broken bytes.
  char32_t rune = 0;
  const std::size_t length = encoding::DecodeRune(text, 0, rune);
  if (rune == 0xFFFE || rune == 0xFFFF) return 0;
  return length;
}

std::string XmlText(std::string_view utf8) {
  std::string out;
  // The loop has no step of its own: each branch moves `at` forward by at least one byte, which is
  // what ends it.
  for (std::size_t at = 0; at < utf8.size();) {
    // A byte that starts no well-formed sequence becomes U+FFFD: XML text must be UTF-8.
    const std::size_t length = SequenceLength(utf8.substr(at));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    // Longer sequences are copied whole, so the switch below sees single-byte characters and
    // cannot split a sequence.
    if (length > 1) {
      out += utf8.substr(at, length);
      at += length;
      continue;
    }
    const char ch = utf8[at++];
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Tab, line feed and carriage return are the control characters below 0x20 that XML 1.0
        // allows; the others are dropped.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += ch;
    }
  }
  return out;
}

// An empty string is still a value and yields an empty property; none is returned when the entry
// is absent or of another type.
std::optional<std::string> TextEntry(QPDFObjectHandle info, const char* key) {
  if (!info.isDictionary()) return std::nullopt;
  QPDFObjectHandle value = info.getKey(key);
  if (!value.isString()) return std::nullopt;
  return value.getUTF8Value();
}

}  // namespace

std::optional<std::string> XmpDate(std::string_view pdf_date) {
  std::string_view rest = pdf_date;
  // The prefix is optional, so "20240131" is read like "D:20240131".
  if (rest.starts_with("D:")) rest.remove_prefix(2);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  // Takes the next two (or, for the year, four) digits; none when they are not there.
  auto digits = [&](std::size_t count) -> std::optional<std::string> {
    // Nothing is consumed on failure, so the characters stay in `rest` for the zone check.
    if (rest.size() < count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return std::nullopt;
    }
    std::string out(rest.substr(0, count));
    rest.remove_prefix(count);
    return out;
  };
  auto year = digits(4);
  if (!year) return std::nullopt;
  std::array<std::string, 5> fields = {"01", "01", "00", "00", "00"};
  // The first missing pair ends the fields and the defaults stand: "D:2024" gives
  // "2024-01-01T00:00:00". A single leftover digit, as in "D:2024013", stays in `rest` and is
  // rejected below because it is no sign.
  for (std::string& field : fields) {
    auto value = digits(2);
    if (!value) break;
    field = *value;
  }
  std::string out = fmt::format("{}-{}-{}T{}:{}:{}", *year, fields[0], fields[1], fields[2], fields[3], fields[4]);
  // A date without a zone stays without one; Instant in xmp_info.cpp then reads it as UTC.
  if (rest.empty()) return out;
  if (rest == "Z" || rest == "z" || rest == "Z00'00'" || rest == "Z00'00") return out + "Z";
  char sign = rest.front();
  if (sign != '+' && sign != '-') return std::nullopt;
  rest.remove_prefix(1);
  auto hours = digits(2);
  if (!hours) return std::nullopt;
  // Both apostrophes and the minutes are optional: "+01'00'", "+0100" and "+01" all give "+01:00".
  if (rest.starts_with('\'')) rest.remove_prefix(1);
  std::string minutes = digits(2).value_or("00");
  if (rest.starts_with('\'')) rest.remove_prefix(1);
  // Anything after the zone makes the whole value no date.
  if (!rest.empty()) return std::nullopt;
  return out + fmt::format("{}{}:{}", sign, *hours, minutes);
}

std::string PdfDate(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  // gmtime_r fills the caller's struct, not shared static storage, and yields UTC, which the
  // closing Z states.
  gmtime_r(&t, &utc);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 202401.
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

// The properties written here must match kCounterparts in xmp_info.cpp in name and namespace,
// since the comparison looks them up there.
std::string XmpPacket(QPDFObjectHandle info, int part, std::string_view conformance, std::string_view metadata_date) {
  std::string body;
  // `property` goes in as it stands and must be a valid prefixed name; the value is escaped.
  auto simple = [&](const char* property, std::optional<std::string> value) {
    if (value) body += fmt::format("\t\t\t<{0}>{1}</{0}>\n", property, XmlText(*value));
  };
  // Title and description are language alternatives in XMP, so the text is wrapped in an Alt with
  // an x-default item.
  auto alt = [&](const char* property, std::optional<std::string> value) {
    if (!value) return;
    body += fmt::format(
        "\t\t\t<{0}>\n\t\t\t\t<rdf:Alt>\n\t\t\t\t\t<rdf:li xml:lang=\"x-default\">{1}</rdf:li>\n\t\t\t\t</rdf:Alt>\n"
        "\t\t\t</{0}>\n",
        property, XmlText(*value));
  };
  // A date that XmpDate rejects arrives in `simple` as none and is left out.
  auto date = [&](const char* property, const char* key) {
    if (auto value = TextEntry(info, key)) simple(property, XmpDate(*value));
  };
  simple("pdfaid:part", std::to_string(part));
  simple("pdfaid:conformance", std::string(conformance));
  alt("dc:title", TextEntry(info, "/Title"));
  // The whole /Author string becomes one item, even if it names several people, so that
  // PropertyValue, which returns the first item, gets all of it back.
  if (auto author = TextEntry(info, "/Author")) {
    body += fmt::format(
        "\t\t\t<dc:creator>\n\t\t\t\t<rdf:Seq>\n\t\t\t\t\t<rdf:li>{}</rdf:li>\n\t\t\t\t</rdf:Seq>\n"
        "\t\t\t</dc:creator>\n",
        XmlText(*author));
  }
  alt("dc:description", TextEntry(info, "/Subject"));
  simple("pdf:Keywords", TextEntry(info, "/Keywords"));
  simple("pdf:Producer", TextEntry(info, "/Producer"));
  simple("xmp:CreatorTool", TextEntry(info, "/Creator"));
  date("xmp:CreateDate", "/CreationDate");
  date("xmp:ModifyDate", "/ModDate");
  simple("xmp:MetadataDate", std::string(metadata_date));

  // Each prefix used in the body must be declared in this frame. The body is passed as an
  // argument, so braces in a value are not taken for format fields. The begin attribute holds the
  // UTF-8 byte order mark.
  return fmt::format(
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "\t\t<rdf:Description rdf:about=\"\"\n"
      "\t\t\t\txmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
      "\t\t\t\txmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "\t\t\t\txmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      "\t\t\t\txmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "{}"
      "\t\t</rdf:Description>\n"
      "\t</rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>",
      body);
}

PdfaClaim ReadPdfaClaim(std::string_view xmp) {
  // Both the element form (<pdfaid:part>3</pdfaid:part>) and the attribute form
  // (pdfaid:part="3") occur: the value follows the property's name after ">" or "=" and a quote.
  auto value_of = [&](std::string_view property, auto accept) {
    std::string out;
    // The first occurrence decides, even when a later one would give a value.
    std::size_t at = xmp.find(property);
    if (at == std::string_view::npos) return out;
    std::size_t i = at + property.size();
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    if (i < xmp.size() && xmp[i] == '=') {
      ++i;
      while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
      if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) return out;
    } else if (i >= xmp.size() || xmp[i] != '>') {
      // Another character here means a longer name or some other use, so no value is reported.
      return out;
    }
    ++i;
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    while (i < xmp.size() && accept(static_cast<unsigned char>(xmp[i])) && out.size() < 8) out += xmp[i++];
    return out;
  };
  PdfaClaim claim;
  std::string part = value_of("pdfaid:part", [](unsigned char c) { return std::isdigit(c) != 0; });
  // At most eight digits were taken, so the number is no more than 99999999 and fits an int.
  // Without digits the part stays 0, meaning no claim.
  if (!part.empty()) claim.part = std::stoi(part);
  claim.conformance = value_of("pdfaid:conformance", [](unsigned char c) { return std::isalpha(c) != 0; });
  return claim;
}

}  // namespace norvanta::pdf::pdfa
