#pragma once
// Bounds that keep libxml2's reading of a document in time proportional to the document's size.
//
// libxml2 (2.9) does work that grows with the square of some counts: it compares each attribute
// of an element with every earlier one (the duplicate check, and again when it appends the
// attribute to the element's list), it looks each prefix up through every namespace declaration
// in scope, it compares every attribute default the document type declaration gives an element
// with the element's attributes, and the canonical form sorts each element's attributes the same
// way. One element with 200,000 attributes (2.3 MB) took minutes.
//
// Two bounds keep that in check: the bytes are checked before the parse (no start tag may carry
// more than kMaxAttributesPerElement attributes, since libxml2 compares them before anything can
// stop it), and a budget of that work, charged element by element while the parse runs, stops a
// parse that would spend more than a fixed amount plus a fixed amount per byte of the document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/parser.h>

#include "platform/result/result.hpp"

namespace norvanta::xml {

// More attributes (namespace declarations included) than any real element carries.
inline constexpr std::size_t kMaxAttributesPerElement = 4096;

// Fails with "line N: the element E has more than 4096 attributes ..." when a start tag of the
// document carries more than kMaxAttributesPerElement attributes. The bytes are read as they
// are and, for a document in an encoding in which the bytes of '<' and '=' may stand for other
// characters (UTF-16, UTF-7, ...), also as libxml2's own converter gives them to the parser.
// An element is given every '=' up to the next '<' (an attribute value can hold no '<'), so that
// no recovery the parser makes from damaged markup can read more attributes than were counted.
Status CheckStartTags(std::string_view document);

// The work budget of one parse on `ctxt`, from its construction to its end: each element is
// charged for its attributes (counting declarations and defaults) compared pairwise, and for
// its names looked up through the namespace declarations in scope; each attribute declaration
// of the document type, for the earlier ones. Once the charges pass the budget the parser is
// stopped, and so it is once the memory account of the thread (platform/memory/account.hpp) is
// refused. Budgets nest: a parse may start while another one on the same thread runs.
class ParseBudget {
 public:
  ParseBudget(xmlParserCtxt* ctxt, std::size_t document_size);
  ~ParseBudget();
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;

  // Why the parse was stopped ("line N: ..."); empty when the budget held. A stopped parse may
  // still hand back a document: it must be refused.
  const std::string& Exceeded() const { return exceeded_; }

  // The budget of a document of `document_size` bytes, in comparisons.
  static std::uint64_t For(std::size_t document_size);

  // Charges `work`; stops the parse once the budget is spent.
  void Charge(std::uint64_t work);
  // Stops the parse for `why`, unless it was stopped already.
  void Stop(std::string_view why);

 private:
  // The budget of the parse whose SAX context is `ctx`.
  static ParseBudget* Of(void* ctx);
  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                           int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                           const xmlChar** attributes);
  static void AttributeDecl(void* ctx, const xmlChar* elem, const xmlChar* fullname, int type, int def,
                            const xmlChar* default_value, xmlEnumeration* tree);

  xmlParserCtxt* ctxt_;
  std::uint64_t left_;
  std::uint64_t declarations_ = 0;
  std::string exceeded_;
  ParseBudget* outer_;
  startElementNsSAX2Func start_element_;
  attributeDeclSAXFunc attribute_decl_;
};

}  // namespace norvanta::xml
