#pragma once
// An XML document held as a libxml2 tree, and its reading from and writing to bytes.
#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "platform/result/result.hpp"

struct _xmlDoc;

namespace norvanta::xades {

struct FreeXmlDoc {
  void operator()(_xmlDoc* doc) const;
};
using XmlDocPtr = std::unique_ptr<_xmlDoc, FreeXmlDoc>;

// A parsed document: its top-level nodes (XML declaration, processing instructions, comments,
// document type declaration) and its root element, the first element among them.
class Document {
 public:
  explicit Document(XmlDocPtr tree) : tree_(std::move(tree)) {}

  // The libxml2 tree, for the sealing code under operations/xades.
  _xmlDoc* Tree() const { return tree_.get(); }

 private:
  XmlDocPtr tree_;
};

// The largest document Read accepts, in bytes.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// Reads the whole stream and parses it. Network access, DTD loading and entity substitution
// are off: a document whose type declaration names an external DTD, that declares an
// external entity or that refers to a declared entity fails, and nothing outside the stream is
// read. Documents over 64 MiB or nested deeper than 256 elements fail as well.
Result<Document> Read(std::istream& stream);

// The document's bytes: the XML declaration when the input had one, then every top-level node
// in order, each followed by a line feed; nothing is indented. The encoding is the one the
// declaration named, else UTF-8.
Result<std::string> Write(const Document& document);

}  // namespace norvanta::xades
