/*
 * Draws shapes, images and text through a cairo surface and context held in one private struct,
 * then hands the result back as a plain RGBA image. Colour, current path and font stay in the
 * context between calls, so order matters: colour and face must be set before the text that uses
 * them. The surface stores premultiplied pixels while Image stores straight alpha, so pixels are
 * converted on the way in and again on the way out.
 */
#include "pdf/raster/canvas.hpp"

#include <cairo.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "pdf/raster/font_face_impl.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::pdf::raster {

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::optional<FontFace> face;  // keeps the face alive while the context uses it
  // The body runs before the members are destroyed, so the context is released while the face is
  // still held. The null checks cover an Impl abandoned halfway through New.
  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {

// The text with every invalid UTF-8 sequence replaced by U+FFFD: the drawing library stops
// drawing altogether after it is handed invalid text.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each undecodable byte is replaced on its own and skipped by one, so the loop advances on bad
  // input too: "a", 0xFF, "b" becomes "a", U+FFFD, "b".
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const size_t len = encoding::DecodeRune(text, i, rune);
    // NUL ends the library's text early: it is replaced too.
    if (len > 0 && rune != 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      encoding::AppendUtf8(out, encoding::kReplacementCharacter);
      i += 1;
    }
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The line cut into alternating runs of non-space and space characters.
std::vector<std::string_view> SplitOnSpace(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // A run is closed where the character class changes or the text ends: "ab  c" gives "ab", "  ",
  // "c". The results are views into the caller's text.
  for (size_t i = 1; i <= line.size(); ++i) {
    if (i == line.size() || IsSpace(line[i]) != IsSpace(line[i - 1])) {
      out.push_back(line.substr(start, i - start));
      start = i;
    }
  }
  // The loop does not run for an empty line; one empty run keeps the result non-empty.
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from canvas has no Impl, so it may only be destroyed or assigned to before further
// drawing.
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

Result<Canvas> Canvas::New(long long width, long long height) {
  // The check comes first because it bounds both sides, so the casts to int below lose nothing.
  NV_TRY(CheckImageSize(width, height));
  auto impl = std::make_unique<Impl>();
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return Fail("cannot create a canvas");
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return Fail("cannot create a canvas");
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  // With metric hinting off, advances are not rounded to whole pixels, so measured widths follow
  // the font size closely.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(impl->cr, options);
  cairo_font_options_destroy(options);
  return Canvas(std::move(impl));
}

int Canvas::Width() const { return cairo_image_surface_get_width(impl_->surface); }
int Canvas::Height() const { return cairo_image_surface_get_height(impl_->surface); }

void Canvas::SetColor(Rgba c) { cairo_set_source_rgba(impl_->cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void Canvas::AddRectangle(double x, double y, double w, double h) { cairo_rectangle(impl_->cr, x, y, w, h); }

void Canvas::AddRoundedRectangle(double x, double y, double w, double h, double r) {
  constexpr double kPi = std::numbers::pi;
  cairo_t* cr = impl_->cr;
  // Without a new sub-path, cairo would join the previous shape's last point to the first arc.
  // Each arc then adds the straight edge leading to it, clockwise from the top right corner. The
  // radius should not exceed half the shorter side.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Canvas::Fill() {
  // Under the winding rule, overlapping shapes drawn in the same direction fill as one solid area
  // instead of cancelling out where they overlap.
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(impl_->cr);
}

void Canvas::DrawImage(const Image& image, int x, int y) {
  if (image.width <= 0 || image.height <= 0) return;
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return;
  }
  cairo_surface_flush(src);
  unsigned char* data = cairo_image_surface_get_data(src);
  // Rows are stepped by cairo's stride in bytes, which need not be taken as width * 4.
  const int stride = cairo_image_surface_get_stride(src);
  for (int row = 0; row < image.height; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(row) * stride);
    for (int col = 0; col < image.width; ++col) {
      const Rgba p = image.At(col, row);
      // Premultiplies with rounding: c = 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto pre = [&](uint32_t c) { return (c * p.a + 127) / 255; };
      out[col] = (uint32_t{p.a} << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) | pre(p.b);
    }
  }
  // Tells cairo that the pixels were written directly, so it does not use stale contents.
  cairo_surface_mark_dirty(src);
  // The image replaces the context's source; saving and restoring brings back the colour set by
  // SetColor for later shapes and text.
  cairo_save(impl_->cr);
  cairo_set_source_surface(impl_->cr, src, x, y);
  cairo_paint(impl_->cr);
  cairo_restore(impl_->cr);
  cairo_surface_destroy(src);
}

void Canvas::SetFontFace(const FontFace& face) {
  // The copy shares the parsed face and also marks that a face is set, which MeasureString and
  // DrawString test.
  impl_->face = face;
  cairo_set_font_face(impl_->cr, face.shared()->face);
  cairo_set_font_size(impl_->cr, face.Size());
  line_height_ = face.LineHeight();
}

double Canvas::MeasureString(std::string_view text) const {
  if (!impl_->face) return 0;
  cairo_text_extents_t extents{};
  cairo_text_extents(impl_->cr, ValidUtf8(text).c_str(), &extents);
  // The advance counts leading and trailing spaces, unlike the inked width; WordWrap needs this to
  // account for the gaps between words.
  return extents.x_advance;
}

void Canvas::DrawString(std::string_view text, double x, double y) {
  if (!impl_->face) return;
  cairo_move_to(impl_->cr, x, y);
  cairo_show_text(impl_->cr, ValidUtf8(text).c_str());
  // Showing text leaves a current point behind, which is cleared here. Shapes added but not yet
  // filled are dropped as well, so Fill must come before DrawString.
  cairo_new_path(impl_->cr);
}

std::vector<std::string> Canvas::WordWrap(std::string_view text, double width) const {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // For the last line end is npos, and substr cuts the oversized count at the end of the text.
    std::vector<std::string_view> fields = SplitOnSpace(text.substr(start, end - start));
    // Padding to an even count lets the loop take a word and the spaces after it as a pair: "aa
    // bb" becomes "aa", " ", "bb", "".
    if (fields.size() % 2 == 1) fields.emplace_back();
    std::string line;
    for (size_t i = 0; i < fields.size(); i += 2) {
      // The test covers the line so far, with its trailing gap, plus the next word, but not the
      // spaces after that word.
      if (MeasureString(line + std::string(fields[i])) > width) {
        // A word too wide for an empty line is emitted whole, and the spaces after it are dropped.
        if (line.empty()) {
          lines.emplace_back(fields[i]);
          continue;
        }
        lines.push_back(line);
        line.clear();
      }
      line.append(fields[i]).append(fields[i + 1]);
    }
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::string& line : lines) line = std::string(TrimSpaces(line));
  return lines;
}

Image Canvas::ToImage() const {
  cairo_surface_flush(impl_->surface);
  Image image;
  image.width = Width();
  image.height = Height();
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  for (int row = 0; row < image.height; ++row) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
    for (int col = 0; col < image.width; ++col) {
      const uint32_t p = in[col];
      const uint32_t a = p >> 24;
      // Undoes the premultiplication with rounding: 100 at alpha 128 gives (25500 + 64) / 128 =
      // 199, so a value of 200 drawn at that alpha may come back one lower. Alpha 0 carries no
      // colour and would divide by zero.
      auto straight = [a](uint32_t c) {
        return static_cast<uint8_t>(a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      };
      image.Set(
          col, row,
          Rgba{straight((p >> 16) & 0xff), straight((p >> 8) & 0xff), straight(p & 0xff), static_cast<uint8_t>(a)});
    }
  }
  return image;
}

}  // namespace norvanta::pdf::raster
