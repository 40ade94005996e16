#include "platform/xml/parse_bounds.hpp"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/memory/account.hpp"

namespace norvanta::xml {

namespace {

// The budget: enough for a few elements of kMaxAttributesPerElement attributes, then 32
// comparisons a byte. Real documents need far less: elements of 300 attributes take some 17 a
// byte, 100 namespace declarations in scope over elements of 50 bytes some 6. At the bound, a
// document takes about three times as long as one of plain elements of its size.
constexpr std::uint64_t kBaseWork = std::uint64_t{1} << 24;
constexpr std::uint64_t kWorkPerByte = 32;

// The budgets of this thread's parses, the latest first (each links to the one before).
thread_local ParseBudget* active_budget = nullptr;

std::string_view Upper(std::string_view name, std::array<char, 64>& buffer) {
  const std::size_t n = std::min(name.size(), buffer.size());
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return {buffer.data(), n};
}

// Encodings in which the bytes of '<' and '=' always stand for those characters, as they do in
// UTF-8: the parser's reading of them is scanned as bytes.
bool KeepsAsciiMarkup(std::string_view name) {
  std::array<char, 64> buffer{};
  const std::string_view upper = Upper(name, buffer);
  if (name.size() > buffer.size()) return false;
  for (std::string_view same : {"UTF-8", "UTF8", "US-ASCII", "ASCII",
                                // libxml2 reads a document labelled UTF-16 whose bytes are not
                                // UTF-16 as UTF-8, after reporting the mismatch.
                                "UTF-16", "UTF16"}) {
    if (upper == same) return true;
  }
  for (std::string_view family :
       {"ISO-8859-", "ISO8859-", "ISO_8859-", "LATIN", "ISO-LATIN-", "WINDOWS-125", "CP125"}) {
    if (upper.starts_with(family)) return true;
  }
  return false;
}

// The encoding the XML declaration at the start of `text` names; empty when none.
std::string_view DeclaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  text = text.substr(0, text.find("?>"));
  std::size_t at = text.find("encoding");
  if (at == std::string_view::npos) return {};
  at = text.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string_view::npos || text[at] != '=') return {};
  at = text.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos || (text[at] != '"' && text[at] != '\'')) return {};
  const std::size_t end = text.find(text[at], at + 1);
  if (end == std::string_view::npos) return {};
  return text.substr(at + 1, end - at - 1);
}

struct CloseHandler {
  void operator()(xmlCharEncodingHandler* handler) const { xmlCharEncCloseFunc(handler); }
};
using Handler = std::unique_ptr<xmlCharEncodingHandler, CloseHandler>;

struct FreeBuffer {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
using Buffer = std::unique_ptr<xmlBuffer, FreeBuffer>;

// `text` converted to UTF-8 by `handler`, up to the first byte it cannot convert (where the
// parser stops reading as well).
Result<std::string> Convert(xmlCharEncodingHandler* handler, std::string_view text) {
  Buffer in(xmlBufferCreateSize(text.size() + 1));
  Buffer out(xmlBufferCreateSize(text.size() * 2 + 64));
  if (!in || !out ||
      xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(text.data()), static_cast<int>(text.size())) != 0) {
    return Fail("out of memory");
  }
  while (xmlBufferLength(in.get()) > 0) {
    const int before = xmlBufferLength(in.get());
    const int done = xmlCharEncInFunc(handler, out.get(), in.get());
    if (done < 0 && done != -3) break;
    if (xmlBufferLength(in.get()) == before) break;
  }
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<std::size_t>(xmlBufferLength(out.get())));
}

// The document as the parser will read it when its encoding can hide markup in other bytes,
// converted to UTF-8; nothing when its bytes are read as they are.
Result<std::optional<std::string>> ReadAsTheParser(std::string_view document) {
  xmlCharEncoding detected = XML_CHAR_ENCODING_NONE;
  if (document.size() >= 4) {
    detected = xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(document.data()), 4);
  }
  Handler handler;
  switch (detected) {
    case XML_CHAR_ENCODING_UTF8:
    case XML_CHAR_ENCODING_NONE: {
      std::string_view text = document;
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      const std::string_view declared = DeclaredEncoding(text);
      if (declared.empty() || KeepsAsciiMarkup(declared)) return std::nullopt;
      handler.reset(xmlFindCharEncodingHandler(std::string(declared).c_str()));
      // An encoding the parser does not know: it reports it and reads the bytes as UTF-8.
      if (!handler) return std::nullopt;
      break;
    }
    case XML_CHAR_ENCODING_EBCDIC: {
      // The declaration, read in the common EBCDIC code page, names the document's own.
      Handler common(xmlGetCharEncodingHandler(XML_CHAR_ENCODING_EBCDIC));
      if (common) {
        auto start = NV_TRY(Convert(common.get(), document.substr(0, 200)));
        const std::string_view declared = DeclaredEncoding(start);
        if (!declared.empty()) handler.reset(xmlFindCharEncodingHandler(std::string(declared).c_str()));
      }
      if (!handler) handler = std::move(common);
      break;
    }
    default:
      handler.reset(xmlGetCharEncodingHandler(detected));
      break;
  }
  if (!handler) return Fail("the document's character encoding is not supported");
  return std::optional<std::string>(NV_TRY(Convert(handler.get(), document)));
}

// The element's name as the start tag at `at` (its '<') writes it, when it is short printable
// ASCII; empty otherwise.
std::string ElementName(std::string_view text, std::size_t at) {
  std::string name;
  for (std::size_t i = at + 1; i < text.size() && name.size() <= 64; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=') break;
    if (c < 0x21 || c > 0x7e) return {};
    name += c;
  }
  return name.size() > 64 ? std::string() : name;
}

Status CheckText(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos;) {
    const std::size_t next = text.find('<', at + 1);
    const std::string_view tag = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    // End tags, comments, sections, declarations and processing instructions carry no
    // attributes.
    if (tag.size() > 1 && tag[1] != '/' && tag[1] != '!' && tag[1] != '?') {
      const auto count = static_cast<std::size_t>(std::count(tag.begin(), tag.end(), '='));
      if (count > kMaxAttributesPerElement) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        const std::string name = ElementName(text, at);
        return Fail(
            fmt::format("line {}: the element {}has more than {} attributes (namespace declarations included), more "
                        "than any document this program reads",
                        line, name.empty() ? "" : name + " ", kMaxAttributesPerElement));
      }
    }
    at = next;
  }
  return {};
}

}  // namespace

Status CheckStartTags(std::string_view document) {
  auto converted = ReadAsTheParser(document);
  if (!converted) return Fail(converted.error());
  if (*converted) NV_TRY(CheckText(**converted));
  // The bytes as they are too, in case the parser keeps to them where the declaration names
  // another encoding.
  return CheckText(document);
}

std::uint64_t ParseBudget::For(std::size_t document_size) {
  return kBaseWork + kWorkPerByte * static_cast<std::uint64_t>(document_size);
}

ParseBudget::ParseBudget(xmlParserCtxt* ctxt, std::size_t document_size)
    : ctxt_(ctxt),
      left_(For(document_size)),
      outer_(active_budget),
      start_element_(ctxt->sax->startElementNs),
      attribute_decl_(ctxt->sax->attributeDecl) {
  ctxt->sax->startElementNs = StartElement;
  ctxt->sax->attributeDecl = AttributeDecl;
  active_budget = this;
}

ParseBudget::~ParseBudget() {
  ctxt_->sax->startElementNs = start_element_;
  ctxt_->sax->attributeDecl = attribute_decl_;
  active_budget = outer_;
}

void ParseBudget::Charge(std::uint64_t work) {
  if (!exceeded_.empty()) return;
  if (work <= left_) {
    left_ -= work;
    return;
  }
  Stop(
      "the document's elements carry too many attributes, namespace declarations and attribute defaults to be read "
      "in time proportional to its size");
}

void ParseBudget::Stop(std::string_view why) {
  if (!exceeded_.empty()) return;
  exceeded_ = fmt::format("line {}: {}", xmlSAX2GetLineNumber(ctxt_), why);
  xmlStopParser(ctxt_);
}

ParseBudget* ParseBudget::Of(void* ctx) {
  for (ParseBudget* budget = active_budget; budget != nullptr; budget = budget->outer_) {
    if (budget->ctxt_ == ctx) return budget;
  }
  return nullptr;
}

void ParseBudget::StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                               int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                               const xmlChar** attributes) {
  // Called from libxml2: an allocation refused here would unwind through the parser's frames.
  const memory::NoRefusalHere in_libxml2;
  ParseBudget* self = Of(ctx);
  // The element is built first: stopping the parser frees the text its names and values point
  // into.
  startElementNsSAX2Func next = self != nullptr ? self->start_element_ : xmlSAX2StartElementNs;
  if (next != nullptr) {
    next(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
  }
  if (self == nullptr) return;
  // The attributes given (defaults included) and the declarations, compared pairwise; the
  // element's name and each attribute's, looked up through the declarations in scope.
  const auto names = static_cast<std::uint64_t>(std::max(0, nb_attributes) + std::max(0, nb_namespaces));
  const auto in_scope = static_cast<std::uint64_t>(std::max(0, self->ctxt_->nsNr) / 2);
  self->Charge(names * (names + 1) / 2 + (1 + static_cast<std::uint64_t>(std::max(0, nb_attributes))) * in_scope);
  // The tree libxml2 builds counts to the request's memory account; once that is refused, the
  // parse ends here rather than at the document's end.
  if (memory::CurrentAccount().Refused()) self->Stop("the memory for the document ran out");
}

void ParseBudget::AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                                const xmlChar* default_value, xmlEnumeration* tree) {
  const memory::NoRefusalHere in_libxml2;
  ParseBudget* self = Of(ctx);
  attributeDeclSAXFunc next = self != nullptr ? self->attribute_decl_ : xmlSAX2AttributeDecl;
  if (next != nullptr) next(ctx, elem, fullname, type, def, default_value, tree);
  // Each declaration is compared with the element's earlier ones.
  if (self != nullptr) self->Charge(++self->declarations_);
}

}  // namespace norvanta::xml
