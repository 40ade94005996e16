#include "operations/xades/document.hpp"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <fmt/format.h>

#include <iterator>

#include "operations/xades/libxml.hpp"
#include "platform/files/descriptor_stream.hpp"

namespace norvanta::xades {

void FreeXmlDoc::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }

namespace {

std::string_view View(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The XML declaration as libxml2 writes it for a document that names no encoding.
std::string XmlDeclaration(const xmlDoc* doc) {
  std::string out = fmt::format("<?xml version=\"{}\"", doc->version != nullptr ? View(doc->version) : "1.0");
  if (doc->standalone == 0) out += " standalone=\"no\"";
  if (doc->standalone == 1) out += " standalone=\"yes\"";
  out += "?>\n";
  return out;
}

struct FreeXmlBuffer {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

}  // namespace

Result<Document> Read(std::istream& stream) {
  std::string text;
  char chunk[64 * 1024];
  while (stream) {
    stream.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(stream.gcount()));
    if (text.size() > kMaxDocumentBytes) break;
  }
  if (stream.bad()) return Fail("xades: read document: " + files::StreamFailure(stream));
  auto tree = NV_TRY(detail::ParseXml(text));
  return Document(std::move(tree));
}

Result<std::string> Write(const Document& document) {
  xmlDoc* doc = document.Tree();
  detail::XmlErrorCapture errors;
  std::unique_ptr<xmlBuffer, FreeXmlBuffer> buffer(xmlBufferCreate());
  if (!buffer) return Fail("xades: write: out of memory");
  // With an encoding named in its declaration, libxml2 writes the declaration and the body in
  // that encoding. Otherwise the body is written as UTF-8 (given no encoding, libxml2 would
  // write non-ASCII characters as character references) and the declaration, when the input
  // had one, is written here, so that it does not gain an encoding the input did not name.
  const bool has_declaration = doc->standalone != -1;
  const bool own_encoding = doc->encoding != nullptr;
  std::string out = has_declaration && !own_encoding ? XmlDeclaration(doc) : std::string();
  const char* encoding = own_encoding ? nullptr : "UTF-8";
  const int options = XML_SAVE_AS_XML | (has_declaration && own_encoding ? 0 : XML_SAVE_NO_DECL);
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), encoding, options);
  if (save == nullptr) return Fail(fmt::format("xades: write: cannot write the encoding \"{}\"", View(doc->encoding)));
  const long written = xmlSaveDoc(save, doc);
  if (xmlSaveClose(save) < 0 || written < 0) {
    return Fail("xades: write: " + (errors.Message().empty() ? std::string("serialisation failed") : errors.Message()));
  }
  out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
             static_cast<std::size_t>(xmlBufferLength(buffer.get())));
  return out;
}

}  // namespace norvanta::xades
