#pragma once
// Replacing a text on a page inside the page's own content: the strings of the text-showing
// operators (Tj, ', " and TJ) are rewritten, so the old text is gone, not painted over.
//
// The strings are decoded with the font in effect (the last Tf in content order; q and Q don't
// change it) and joined in content order into one text; the search runs over that text, so a
// text split over several strings or TJ elements is found and replaced. Occurrences are
// numbered from 1 in that same order, and a selection changes exactly the listed ones. The
// replacement goes into the string where the occurrence begins, in that string's font; the
// rest of a match is cut from the strings that follow. The page gets one new Flate-compressed
// content stream, also when nothing changed.
//
// Page text, search and replacement texts are never logged: only their lengths.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/text/font.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::text {

// One string operand of a text-showing operator.
struct textChunk {
  std::optional<Font> font;  // in effect when the string is shown
  size_t operation = 0;      // where the string sits in the content operations
  size_t operand = 0;
  std::optional<size_t> element;  // its index in a TJ array
  std::string val;                // its text (UTF-8 when a font decoded it, else its bytes)
  size_t idx = 0;                 // where `val` starts in the joined text
  size_t length = 0;              // the length of `val` as collected
  bool changed = false;
};

struct textChunks {
  std::string text;
  std::vector<textChunk> chunks;

  // Replaces the occurrences of `search` (all, or the listed 1-based numbers) by
  // `replacement` in the chunks' texts, marking the chunks it changes.
  void replace(std::string_view search, std::string_view replacement, const std::optional<std::set<int>>& occurrences);
};

// Replaces `search` by `replacement` on the page: every occurrence, or only the listed ones.
Status searchReplacePageText(const Context& ctx, QPDFObjectHandle page, std::string_view search,
                             std::string_view replacement, const std::optional<std::set<int>>& occurrences);

}  // namespace norvanta::pdf::text
