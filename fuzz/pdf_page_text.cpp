// Page text and the placeholders found in it. The input is "ToUnicode map\ncontent stream" of
// a one-page document (pdf_page_support.hpp). Every mark's text lies at its offset in the page
// text, marks come in text order and name an operation of the content; markers and anchors are
// looked for without failing the document.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fuzz_support.hpp"
#include "pdf/placeholders/signature_placeholders.hpp"
#include "pdf/text/page_operations.hpp"
#include "pdf/text/page_text.hpp"
#include "pdf_page_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  auto q = fuzz::OnePageDocument(fields[0], fields[1]);
  QPDFObjectHandle page = QPDFPageDocumentHelper(*q).getAllPages().front().getObjectHandle();
  auto ops = pdf::text::ReadPageOperations(page);
  auto text = pdf::text::ExtractPageText(page);
  if (text) {
    fuzz::Require(ops.has_value(), "a page whose text reads has operations");
    std::size_t last = 0;
    for (const pdf::text::TextMark& mark : text->marks) {
      fuzz::Require(mark.offset >= last && mark.offset <= text->text.size() &&
                        text->text.compare(mark.offset, mark.text.size(), mark.text) == 0,
                    "a mark's text lies at its offset, in order", text->text);
      last = mark.offset + mark.text.size();
      fuzz::Require(mark.operation < ops->ops.size(), "a mark names an operation of the content");
    }
    const std::string bare = pdf::text::NormalizeWhitespace(text->text);
    fuzz::Require(pdf::text::NormalizeWhitespace(bare) == bare, "normalising white space twice changes nothing");
  }

  const Context ctx;
  (void)pdf::placeholders::FindSignaturePlaceholders(ctx, *q);
  if (text && !text->marks.empty()) {
    // The first mark's text as an anchor, so that the search has something to find.
    pdf::model::SignatureAnchor anchor;
    anchor.ID = "a";
    anchor.Anchor = text->marks.front().text;
    anchor.W = "10";
    anchor.H = "5";
    if (anchor.Anchor.find_first_not_of(" \t\r\n") != std::string::npos) {
      (void)pdf::placeholders::FindAnchorPlaceholders(ctx, *q, {anchor});
    }
  }
  return 0;
}
