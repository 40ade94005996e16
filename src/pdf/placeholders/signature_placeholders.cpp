/*
 * Finds where signatures can go, from three sources: unsigned signature fields, "##SIG{...}"
 * markers in page text, and anchor texts passed by the caller. Each source yields placeholders
 * keyed by name, with a page number counted from 1 and a rectangle. Field and marker searches log
 * or skip what they can't use and carry on, while the anchor search fails as a whole on the first
 * anchor it can't resolve. Markers and anchors share the same path: text offset, then mark, then
 * anchorRectangle with the page's user unit.
 */
#include "pdf/placeholders/signature_placeholders.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/form/field.hpp"
#include "pdf/placeholders/dimension.hpp"
#include "pdf/placeholders/page_objects.hpp"
#include "pdf/placeholders/page_text_content.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::pdf::placeholders {

namespace {

constexpr std::string_view kMarker = "##SIG";

struct MarkerMatch {
  size_t start;
  size_t length;
};

// "##SIG" followed at once by "{", then anything but "}", then "}": the matches from left to
// right, without overlap. A linear scan: marker texts come from documents.
std::vector<MarkerMatch> FindMarkers(std::string_view text) {
  std::vector<MarkerMatch> out;
  size_t pos = 0;
  while ((pos = text.find(kMarker, pos)) != std::string_view::npos) {
    const size_t open = pos + kMarker.size();
    if (open < text.size() && text[open] == '{') {
      const size_t close = text.find('}', open + 1);
      if (close == std::string_view::npos) break;  // no "}" anywhere after: no later match either
      // The length covers the marker and both braces: for ##SIG{"id":"a"} at offset 10, the
      // closing brace is at 24 and the length is 15.
      out.push_back({pos, close + 1 - pos});
      pos = close + 1;
      continue;
    }
    // Without a "{" the search moves on by one character, which keeps the loop from finding the
    // same marker again.
    ++pos;
  }
  return out;
}

// The marker's JSON object as a map of texts; fails when it isn't one.
std::optional<std::map<std::string, std::string>> MarkerConfig(std::string_view object) {
  // With exceptions off, malformed text gives a discarded value, so one bad marker does not end
  // the search.
  nlohmann::json parsed = nlohmann::json::parse(object, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::map<std::string, std::string> config;
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_null()) {
      // Null becomes an empty text, which anchorRectangle treats as absent. Any other non-text
      // value rejects the whole marker: {"w": 50} fails where {"w": "50"} passes.
      config[key] = "";
    } else if (value.is_string()) {
      config[key] = value.get<std::string>();
    } else {
      return std::nullopt;
    }
  }
  return config;
}

std::string ConfigValue(const std::map<std::string, std::string>& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? std::string() : it->second;
}

std::string RectText(const std::vector<double>& r) {
  return r.size() == 4 ? fmt::format("[{} {} {} {}]", r[0], r[1], r[2], r[3]) : std::string("[]");
}

// Page texts of one call, each extracted at most once.
class PageTexts {
 public:
  // texts_ takes its size from the member pages_, not from the moved parameter, so pages_ must
  // stay declared first.
  explicit PageTexts(std::vector<QPDFObjectHandle> pages) : pages_(std::move(pages)), texts_(pages_.size()) {}

  // Pages count from 1 and the number is not checked, so callers must keep it within the page
  // list. The pointer stays valid as long as this object, since texts_ is never resized. A failed
  // extraction is not stored.
  Result<const pageTextContent*> Get(int page) {
    auto& slot = texts_[static_cast<size_t>(page - 1)];
    if (!slot) {
      auto content = NV_TRY(extractPageTextContent(pages_[static_cast<size_t>(page - 1)]));
      slot = std::move(content);
    }
    return &*slot;
  }

 private:
  std::vector<QPDFObjectHandle> pages_;
  std::vector<std::optional<pageTextContent>> texts_;
};

Status CheckAnchor(const model::SignatureAnchor& a, const std::set<std::string>& earlier) {
  if (a.ID.empty()) return Fail(fmt::format("signature anchor missing id (anchor {})", logs::Quote(a.Anchor)));
  if (a.Anchor.empty()) return Fail(fmt::format("signature anchor {} missing anchor string", logs::Quote(a.ID)));
  // Zero passes because it stands for an occurrence not given, which FindAnchorPlaceholders reads
  // as 1.
  if (a.Occurrence < 0) {
    return Fail(fmt::format("signature anchor {} occurrence must be >= 1 (got {})", logs::Quote(a.ID), a.Occurrence));
  }
  // The box is built at (0, 0) with user unit 1 only to test the four texts; the result is dropped
  // and the real box is made once the anchor is found.
  auto rect = anchorRectangle(a.X, a.Y, a.W, a.H, 0, 0, 1);
  if (!rect) {
    return Fail(
        Err::Wrapped(fmt::format("signature anchor {}: {}", logs::Quote(a.ID), rect.error().Text()), rect.error()));
  }
  if (earlier.contains(a.ID)) return Fail(fmt::format("duplicate signature anchor id {}", logs::Quote(a.ID)));
  return {};
}

}  // namespace

Result<std::vector<double>> extractFieldRectangle(QPDFObjectHandle widget) {
  QPDFObjectHandle rect = widget.getKey("/Rect");
  if (rect.isNull()) return Fail("signature field widget has no rect");
  if (!rect.isArray()) return Fail("invalid signature field rectangle");
  // Exactly four numbers are required, and they are returned in the order of the array.
  if (rect.getArrayNItems() != 4) return Fail("invalid signature field rectangle");
  std::vector<double> out;
  for (QPDFObjectHandle v : rect.aitems()) {
    if (!v.isNumber()) return Fail("invalid signature field rectangle");
    out.push_back(v.getNumericValue());
  }
  return out;
}

// Returns the page number counted from 1, or 0 when no page lists the widget or the page list
// can't be read. A page whose annotations can't be read is logged and passed over, so the widget
// may still be found on a later one.
int findPageForWidget(const Context& ctx, QPDF& reader, QPDFObjectHandle widget, int page_count) {
  auto pages = AllPages(reader);
  if (!pages) return 0;
  for (int n = 1; n <= page_count && n <= static_cast<int>(pages->size()); ++n) {
    auto annotations = PageAnnotations((*pages)[static_cast<size_t>(n - 1)]);
    if (!annotations) {
      logs::Error(ctx, "Error getting annotations for page", {{"page", n}, {"error", annotations.error()}});
      continue;
    }
    for (const QPDFObjectHandle& annot : *annotations) {
      if (SameObject(annot, widget)) return n;
    }
  }
  return 0;
}

PlaceholderMap findSignaturePlaceholdersFromSignatureFields(const Context& ctx, QPDF& reader, int page_count) {
  PlaceholderMap out;
  std::optional<form::Form> form = form::Form::Of(reader);
  if (!form) return out;
  for (const auto& field : form->AllFields()) {
    if (!field->IsSignature()) continue;
    QPDFObjectHandle t = field->Dict().getKey("/T");
    const std::string name = t.isString() ? t.getUTF8Value() : std::string();
    // A dictionary as the value is the signature itself, so such a field is no longer free.
    if (field->Value().isDictionary()) {
      logs::Debug(ctx, "Signature field is already signed, skipping", {{"field_name", name}});
      continue;
    }
    if (field->Widgets().empty()) continue;
    // Only the first widget gives the page and rectangle, even when the field has several.
    QPDFObjectHandle widget = field->Widgets().front();
    const int page = findPageForWidget(ctx, reader, widget, page_count);
    if (page == 0) continue;
    auto rect = extractFieldRectangle(widget);
    if (!rect) continue;
    model::SignaturePlaceholder placeholder;
    placeholder.PlaceholderType = std::string(model::kPlaceholderTypeSignatureField);
    placeholder.PageNumber = page;
    placeholder.Rectangle = std::move(*rect);
    placeholder.Widget = widget;
    placeholder.Field = field->Dict();
    // A later field with the same /T replaces the earlier one.
    out[name] = std::move(placeholder);
  }
  return out;
}

PlaceholderMap findSignatureRectanglesFromTextPlaceholders(const Context& ctx, QPDF& reader, int page_count) {
  PlaceholderMap out;
  auto pages = AllPages(reader);
  if (!pages) return out;
  for (int n = 1; n <= page_count; ++n) {
    if (n > static_cast<int>(pages->size())) {
      logs::Error(ctx, "Error getting page", {{"page", n}, {"error", Err::New("page not found")}});
      continue;
    }
    auto content = extractPageTextContent((*pages)[static_cast<size_t>(n - 1)]);
    if (!content) {
      logs::Error(ctx, "Error extracting page text", {{"page", n}, {"error", content.error()}});
      continue;
    }
    for (const MarkerMatch& match : FindMarkers(content->text)) {
      const std::string_view object =
          std::string_view(content->text).substr(match.start + kMarker.size(), match.length - kMarker.size());
      auto config = MarkerConfig(object);
      if (!config) {
        logs::Warn(ctx, "Failed to parse ##SIG placeholder JSON",
                   {{"marker_length", static_cast<int64_t>(match.length)},
                    {"error", Err::New("the marker is no JSON object of texts")}});
        continue;
      }
      std::string name;
      // The presence of "id" decides, not its content: an empty or null "id" still wins over
      // "role" and gives an empty name.
      if (config->contains("id")) {
        name = ConfigValue(*config, "id");
      } else if (config->contains("role")) {
        name = ConfigValue(*config, "role");
      } else {
        logs::Warn(ctx, "##SIG placeholder missing 'id' or 'role' field");
        continue;
      }
      // The box hangs from the first mark at or after the start of "##SIG", not from the JSON that
      // follows.
      auto point = AnchorPoint(*content, match.start);
      if (!point) {
        logs::Error(ctx, "Could not determine text position for ##SIG marker", {{"field_name", name}});
        continue;
      }
      // The point is already in page units, so only the texts are divided by the user unit. With a
      // user unit of 2, "w":"72pt" becomes 36 wide and 14.4 high.
      auto rect = anchorRectangle(ConfigValue(*config, "x"), ConfigValue(*config, "y"), ConfigValue(*config, "w"),
                                  ConfigValue(*config, "h"), point->first, point->second, content->userUnit);
      if (!rect) {
        logs::Warn(ctx, "Skipping ##SIG marker with invalid geometry", {{"field_name", name}, {"error", rect.error()}});
        continue;
      }
      logs::Info(ctx, "Found ##SIG marker in text content",
                 {{"page", n},
                  {"field_name", name},
                  {"text_pos", fmt::format("({:.2f}, {:.2f})", point->first, point->second)},
                  {"marker_length", static_cast<int64_t>(match.length)}});
      model::SignaturePlaceholder placeholder;
      placeholder.PlaceholderType = std::string(model::kPlaceholderTypeTextField);
      placeholder.PageNumber = n;
      placeholder.Rectangle = std::move(*rect);
      placeholder.PlaceholderText = std::string(content->text.substr(match.start, match.length));
      placeholder.RemoveText = true;
      // When a name occurs twice, the marker found last stands.
      out[name] = std::move(placeholder);
    }
  }
  return out;
}

Result<PlaceholderMap> FindSignaturePlaceholders(const Context& ctx, QPDF& reader) {
  // An unreadable page list is an error here, unlike in the two searches below, which would just
  // return nothing.
  auto pages = NV_TRY(AllPages(reader));
  const int page_count = static_cast<int>(pages.size());
  PlaceholderMap out;
  try {
    out = findSignaturePlaceholdersFromSignatureFields(ctx, reader, page_count);
    for (auto& [name, placeholder] : findSignatureRectanglesFromTextPlaceholders(ctx, reader, page_count)) {
      // Markers are merged after fields, so a marker replaces a field of the same name. If the
      // marker search throws, the fields already in the map are still returned.
      out[name] = std::move(placeholder);
    }
  } catch (const std::exception& e) {
    // A damaged object deep in the document: what was found so far stands.
    logs::Error(ctx, "Error reading placeholders", {{"error", Err::New(e.what())}});
  }
  return out;
}

Result<PlaceholderMap> FindAnchorPlaceholders(const Context& ctx, QPDF& reader,
                                              const std::vector<model::SignatureAnchor>& anchors) {
  PlaceholderMap out;
  if (anchors.empty()) return out;
  std::set<std::string> ids;
  for (const model::SignatureAnchor& a : anchors) {
    // All anchors are checked before a page is read, so a mistake in the last one is reported
    // without any text extraction. The check also guarantees the non-empty anchor text that the
    // search loop below needs.
    NV_TRY(CheckAnchor(a, ids));
    ids.insert(a.ID);
  }
  auto pages = NV_TRY(AllPages(reader));
  const int page_count = static_cast<int>(pages.size());
  // The texts are shared by all anchors, so several anchors on one page cost one extraction.
  PageTexts texts(pages);

  for (const model::SignatureAnchor& a : anchors) {
    const std::int64_t wanted = a.Occurrence == 0 ? 1 : a.Occurrence;
    // This count runs on across pages, unlike on_page, which starts again on each.
    std::int64_t found = 0;
    bool resolved = false;
    for (int n = 1; n <= page_count && !resolved; ++n) {
      auto content = texts.Get(n);
      if (!content) {
        return Fail(Err::Wrapped(fmt::format("failed to extract text for page {}: {}", n, content.error().Text()),
                                 content.error()));
      }
      const std::string& text = (*content)->text;
      // Occurrences on the page are numbered among those of the page's own content, the ones
      // that removing text (which rewrites that content) counts.
      int on_page = 0;
      // Matches don't overlap: "aa" is found in "aaaa" at 0 and 2. An empty anchor would never
      // move pos forward.
      for (size_t pos = 0; (pos = text.find(a.Anchor, pos)) != std::string::npos; pos += a.Anchor.size()) {
        ++found;
        const text::TextMark* mark = FirstMarkFrom(**content, pos);
        // A match with no mark after it counts as page content here; if it is the wanted one, the
        // missing point below fails the call.
        const bool in_form = mark != nullptr && mark->in_form;
        if (!in_form) ++on_page;
        // Earlier matches are only counted. If page 1 has one match, and page 2 has one drawn by a
        // form and then one of its own, occurrence 3 is the last of these, with found at 3 and
        // on_page at 1.
        if (found != wanted) continue;
        auto point = AnchorPoint(**content, pos);
        if (!point) {
          return Fail(fmt::format("could not determine position for anchor {} (id {}) occurrence {} on page {}",
                                  logs::Quote(a.Anchor), logs::Quote(a.ID), wanted, n));
        }
        auto rect = anchorRectangle(a.X, a.Y, a.W, a.H, point->first, point->second, (*content)->userUnit);
        if (!rect) {
          return Fail(Err::Wrapped(fmt::format("invalid geometry for anchor {} (id {}): {}", logs::Quote(a.Anchor),
                                               logs::Quote(a.ID), rect.error().Text()),
                                   rect.error()));
        }
        logs::Info(ctx, "Resolved signature anchor",
                   {{"id", a.ID},
                    {"anchor_length", static_cast<int64_t>(a.Anchor.size())},
                    {"occurrence", wanted},
                    {"page", n},
                    {"rect", RectText(*rect)}});
        model::SignaturePlaceholder placeholder;
        placeholder.PlaceholderType = std::string(model::kPlaceholderTypeTextField);
        placeholder.PageNumber = n;
        placeholder.Rectangle = std::move(*rect);
        placeholder.PlaceholderText = a.Anchor;
        // Text that a form draws is not in the page's content and can't be removed from it.
        placeholder.RemoveText = a.RemoveAnchor && !in_form;
        placeholder.TextOccurrence = on_page;
        out[a.ID] = std::move(placeholder);
        resolved = true;
        break;
      }
    }
    // Every page has been searched by now, so the number reported is the total for the document.
    if (!resolved) {
      return Fail(
          fmt::format("signature anchor {} (id {}) occurrence {} not found in document (found {} occurrence(s))",
                      logs::Quote(a.Anchor), logs::Quote(a.ID), wanted, found));
    }
  }
  return out;
}

}  // namespace norvanta::pdf::placeholders
