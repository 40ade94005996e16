#pragma once
// The text of a page with the place of every glyph: what the page shows, in content order,
// each glyph a mark with its characters, its byte offset in the page text, its bounding box in
// the page's user space and the content operation that shows it.
//
// The page text joins the marks in the order the content shows them. Between two marks on one
// line a blank goes in when the gap is wider than a tenth of the font size; a new line starts
// when the baseline moves by more than half the font size, or the text jumps back by more than
// its size. Text of form XObjects is included (their marks name the operation that draws the
// form). Boxes span the glyph's advance and the font's ascent and descent.
#include <cstddef>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/result/result.hpp"

namespace norvanta::pdf::text {

struct Rect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
};

struct TextMark {
  std::string text;      // UTF-8 characters of the glyph
  size_t offset = 0;     // byte offset of `text` in the page text
  Rect bbox;             // in the page's user space
  size_t operation = 0;  // index of the page content operation that shows it (or draws its form)
  bool in_form = false;  // shown by a form XObject, not by the page's own content
  double font_size = 0;  // the size as it shows on the page
};

struct PageText {
  std::string text;
  std::vector<TextMark> marks;
};

// Fails when the page's content can't be read or parsed.
Result<PageText> ExtractPageText(QPDFObjectHandle page);

// The text without its blanks, line feeds, carriage returns and tabs.
std::string NormalizeWhitespace(std::string_view text);

}  // namespace norvanta::pdf::text
