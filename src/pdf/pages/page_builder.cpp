/*
 * Builds the content stream, images and link annotations of one PDF page. Drawing calls append
 * operators to a single content string and collect images and links, which Finish then turns into
 * qpdf objects. Positions come in top-down and are flipped with height_ when they are written,
 * because PDF measures y from the bottom. Text goes through LayOut, which cuts runs into atoms,
 * measures them and wraps them into lines; ParagraphHeight and DrawParagraph both use it, so a
 * measured height matches the drawn one.
 */
#include "pdf/pages/page_builder.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <zlib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/standard_font.hpp"
#include "pdf/pages/image_xobject.hpp"
#include "pdf/raster/color.hpp"
#include "pdf/text/standard_fonts.hpp"

namespace norvanta::pdf::pages {

// Complete only in this file, which is why the destructor and the moves are defaulted here rather
// than in the header: they need the full type for the vectors.
struct PageBuilder::Image {
  raster::Image pixels;
};

struct PageBuilder::Link {
  double x, y, w, h;  // top-down
  std::string uri;
};

namespace {

// Bezier handle length for a quarter circle of radius 1.
constexpr double kKappa = 0.5522847498;

text::StandardFont StandardOf(PageFont font) {
  return font == PageFont::Bold ? text::StandardFont::HelveticaBold : text::StandardFont::Helvetica;
}

// These names must match the /Font keys set in Finish, since the Tf operators in the content refer
// to them.
const char* ResourceName(PageFont font) { return font == PageFont::Bold ? "/F2" : "/F1"; }

// A number as content streams take it: at most four decimals, no exponent, no trailing zeros.
std::string Num(double v) {
  // Infinity and NaN have no spelling in a content stream, so they are written as 0.
  if (!std::isfinite(v)) v = 0;
  std::string s = fmt::format("{:.4f}", v);
  while (s.back() == '0') s.pop_back();
  // The point ends the zero stripping: "3.0000" becomes "3." and then "3", while "10.0000" keeps
  // the zero of its 10.
  if (s.back() == '.') s.pop_back();
  // Tiny negative values round to "-0.0000", which the steps above shorten to "-0".
  if (s == "-0") s = "0";
  return s;
}

// The operator chooses the target: "rg" sets the fill colour and "RG" the stroke colour.
std::string ColorOp(PageColor c, const char* op) {
  return fmt::format("{} {} {} {}\n", Num(c.r), Num(c.g), Num(c.b), op);
}

Result<std::string> Deflate(std::string_view data) {
  // compressBound gives the worst-case length; compress2 then overwrites size with the real one,
  // so the buffer is cut to it afterwards.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return Fail("compress page stream");
  }
  out.resize(size);
  return out;
}

// A Flate-compressed stream with the given dictionary entries.
Result<QPDFObjectHandle> FlateStream(QPDF& q, std::string_view data, QPDFObjectHandle dict) {
  Result<std::string> packed = Deflate(data);
  if (!packed) return Fail(packed.error());
  QPDFObjectHandle stream = q.newStream(*packed);
  QPDFObjectHandle sdict = stream.getDict();
  for (auto& [key, value] : dict.ditems()) sdict.replaceKey(key, value);
  // Set after the copied entries, so a /Filter among them cannot contradict how the data was
  // packed.
  sdict.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  return stream;
}

// One word, blank or line break of a run.
struct Atom {
  size_t run;
  std::string text;
  enum Kind { Word, Blank, Break } kind;
};

// Splits the runs in order, without joining text across runs. The text "ab  c\nd" gives the word
// "ab", one blank atom of two spaces, the word "c", a break and the word "d". Only the space
// character counts as blank, so a tab or a no-break space stays inside its word.
std::vector<Atom> Atoms(const Paragraph& p) {
  std::vector<Atom> atoms;
  for (size_t r = 0; r < p.Runs.size(); ++r) {
    const std::string& t = p.Runs[r].Text;
    size_t i = 0;
    while (i < t.size()) {
      if (t[i] == '\n') {
        atoms.push_back({r, "", Atom::Break});
        ++i;
        continue;
      }
      const bool blank = t[i] == ' ';
      size_t j = i;
      while (j < t.size() && t[j] != '\n' && (t[j] == ' ') == blank) ++j;
      atoms.push_back({r, t.substr(i, j - i), blank ? Atom::Blank : Atom::Word});
      i = j;
    }
  }
  return atoms;
}

void Append(LaidOutLine& line, const Paragraph& p, size_t run, const std::string& text) {
  const TextRun& r = p.Runs[run];
  const double w = TextWidth(r.Font, text, r.Size);
  // Neighbouring atoms of one run are merged into one piece, so they are drawn with one Tj and
  // share one link rectangle.
  if (!line.pieces.empty() && line.pieces.back().run == run) {
    line.pieces.back().text += text;
    line.pieces.back().width += w;
  } else {
    line.pieces.push_back({run, text, w});
  }
  line.width += w;
}

}  // namespace

PageColor PageColor::FromHex(std::string_view text) {
  raster::Rgba c = raster::ParseHexColor(text);
  // Scales 8-bit channels to the 0 to 1 range of PDF colours; 51 becomes 0.2.
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0};
}

double TextWidth(PageFont font, std::string_view utf8, double size) {
  return text::StandardTextWidth(StandardOf(font), utf8, size);
}

// Places atoms greedily from left to right. Blanks are held back in pending until a word follows
// on the same line, so blanks at the end of a line add no width and do not shift right-aligned
// text. The result has at least one line, even for a paragraph without runs. The pointers in
// pending stay valid because atoms is not changed after it is filled.
std::vector<LaidOutLine> LayOut(const Paragraph& p) {
  std::vector<LaidOutLine> lines(1);
  std::vector<const Atom*> pending;  // blanks waiting for the next word on the line
  bool has_word = false;
  const std::vector<Atom> atoms = Atoms(p);
  for (const Atom& a : atoms) {
    LaidOutLine& line = lines.back();
    // Blanks and breaks count too, so a line that holds just "\n" still gets the height of its
    // run.
    line.size = std::max(line.size, p.Runs[a.run].Size);
    if (a.kind == Atom::Break) {
      pending.clear();
      has_word = false;
      lines.emplace_back();
      continue;
    }
    if (a.kind == Atom::Blank) {
      pending.push_back(&a);
      continue;
    }
    double blanks = 0;
    for (const Atom* b : pending) blanks += TextWidth(p.Runs[b->run].Font, b->text, p.Runs[b->run].Size);
    const double word = TextWidth(p.Runs[a.run].Font, a.text, p.Runs[a.run].Size);
    // With a wrap width of 100, a line of 60, blanks of 3 and a word of 40, the sum 103 wraps.
    // has_word keeps a word wider than the limit from leaving an empty line before it.
    if (p.WrapWidth > 0 && has_word && line.width + blanks + word > p.WrapWidth) {
      pending.clear();
      lines.emplace_back();
      // The new line starts at size 0 and the maximum above was taken on the line before it, so
      // the word's size is set here.
      lines.back().size = p.Runs[a.run].Size;
    } else {
      for (const Atom* b : pending) Append(line, p, b->run, b->text);
      pending.clear();
    }
    // Uses lines.back() because the reference `line` may dangle once emplace_back has grown the
    // vector.
    Append(lines.back(), p, a.run, a.text);
    has_word = true;
  }
  for (LaidOutLine& line : lines) {
    // Size 0 is left on the line after a final "\n" and in paragraphs whose runs are empty; the
    // first run's size gives them a height.
    if (line.size == 0 && !p.Runs.empty()) line.size = p.Runs.front().Size;
  }
  return lines;
}

PageBuilder::PageBuilder(double width, double height) : width_(width), height_(height) {}
PageBuilder::~PageBuilder() = default;
PageBuilder::PageBuilder(PageBuilder&&) noexcept = default;
PageBuilder& PageBuilder::operator=(PageBuilder&&) noexcept = default;

double PageBuilder::ParagraphHeight(const Paragraph& paragraph) {
  double h = 0;
  for (const LaidOutLine& line : LayOut(paragraph)) h += line.size * paragraph.LineHeight;
  return h;
}

double PageBuilder::DrawParagraph(const Paragraph& p, double x, double y) {
  // The regular font's metrics place bold runs too, so a line that mixes both has one baseline.
  const text::VerticalMetrics m = text::StandardFontMetrics(text::StandardFont::Helvetica);
  double top = y;
  for (const LaidOutLine& line : LayOut(p)) {
    const double line_h = line.size * p.LineHeight;
    // The baseline sits so the font's ascender-to-descender box is centred in the line.
    const double glyph_box = line.size * (m.ascent - m.descent) / 1000.0;
    // With an ascent of 750, a descent of -250, size 10 and line height 1.5, the line is 15 high
    // and the box 10, so the baseline lies 2.5 + 7.5 = 10 below top.
    const double baseline = top + (line_h - glyph_box) / 2 + line.size * m.ascent / 1000.0;
    double cx = x;
    // Without a wrap width the lines end at x itself.
    if (p.Align == Alignment::Right) cx = x + p.WrapWidth - line.width;
    for (const LaidOutPiece& piece : line.pieces) {
      const TextRun& run = p.Runs[piece.run];
      fonts_used_[run.Font == PageFont::Bold ? 1 : 0] = true;
      // unparse writes the bytes as a PDF string with its delimiters and escapes, so parentheses
      // or backslashes in the text cannot end the string early.
      const std::string encoded = QPDFObjectHandle::newString(form::EncodeWinAnsi(piece.text)).unparse();
      content_ += "BT\n" + ColorOp(run.Color, "rg");
      content_ += fmt::format("{} {} Tf\n{} {} Td\n{} Tj\nET\n", ResourceName(run.Font), Num(run.Size), Num(cx),
                              Num(height_ - baseline), encoded);
      // Links are made per piece, so a linked run that wraps onto two lines gets two rectangles,
      // each as high as its line.
      if (!run.Link.empty() && piece.width > 0) AddLink(cx, top, piece.width, line_h, run.Link);
      cx += piece.width;
    }
    top += line_h;
  }
  return top - y;
}

void PageBuilder::FillPolygon(std::span<const PagePoint> points, PageColor fill) {
  // Fewer than three points enclose no area, so nothing is written.
  if (points.size() < 3) return;
  content_ += ColorOp(fill, "rg");
  for (size_t i = 0; i < points.size(); ++i) {
    content_ += fmt::format("{} {} {}\n", Num(points[i].x), Num(height_ - points[i].y), i == 0 ? "m" : "l");
  }
  content_ += "h f\n";
}

void PageBuilder::RoundedRectangle(double x, double y, double w, double h, double radius, PageColor fill,
                                   PageColor stroke, double stroke_width) {
  // The radius is limited to half the shorter side, so opposite arcs cannot overlap: on a 230 by
  // 80 box, 60 becomes 40. Width and height must not be negative, as clamp needs an upper bound of
  // at least 0.
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2);
  const double k = r * kKappa;
  // In PDF coordinates: lower-left corner (x0, y0), upper-right (x1, y1).
  const double x0 = x, x1 = x + w, y1 = height_ - y, y0 = y1 - h;
  content_ += ColorOp(fill, "rg") + ColorOp(stroke, "RG") + Num(stroke_width) + " w\n";
  // The path runs anticlockwise from the left end of the bottom edge. Each side stops r before its
  // corner, and the curve's control points lie r - k from that corner: with radius 5, k is about
  // 2.76 and the distance about 2.24.
  content_ += fmt::format("{} {} m\n", Num(x0 + r), Num(y0));
  content_ += fmt::format("{} {} l\n", Num(x1 - r), Num(y0));
  content_ +=
      fmt::format("{} {} {} {} {} {} c\n", Num(x1 - r + k), Num(y0), Num(x1), Num(y0 + r - k), Num(x1), Num(y0 + r));
  content_ += fmt::format("{} {} l\n", Num(x1), Num(y1 - r));
  content_ +=
      fmt::format("{} {} {} {} {} {} c\n", Num(x1), Num(y1 - r + k), Num(x1 - r + k), Num(y1), Num(x1 - r), Num(y1));
  content_ += fmt::format("{} {} l\n", Num(x0 + r), Num(y1));
  content_ +=
      fmt::format("{} {} {} {} {} {} c\n", Num(x0 + r - k), Num(y1), Num(x0), Num(y1 - r + k), Num(x0), Num(y1 - r));
  content_ += fmt::format("{} {} l\n", Num(x0), Num(y0 + r));
  content_ +=
      fmt::format("{} {} {} {} {} {} c\n", Num(x0), Num(y0 + r - k), Num(x0 + r - k), Num(y0), Num(x0 + r), Num(y0));
  // B fills first and strokes on top, so the inner half of the stroke covers the edge of the fill.
  content_ += "h B\n";
}

Status PageBuilder::DrawImage(const raster::Image& image, double x, double y, double w, double h) {
  NV_TRY(raster::CheckImageSize(image.width, image.height));
  // Four bytes per pixel are required here because MakeImageXObject later walks the alpha bytes by
  // index. Both checks come before any change, so a refused image leaves the page as it was.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return Fail("image pixels do not match its size");
  }
  images_.push_back(Image{image});
  // The image was stored first, so images_.size() is its number counted from 1, matching the i + 1
  // in Finish. cm stretches the unit square of the image to w by h with its lower-left corner at
  // height_ - y - h, and q and Q keep that matrix away from later drawing.
  content_ +=
      fmt::format("q\n{} 0 0 {} {} {} cm\n/Im{} Do\nQ\n", Num(w), Num(h), Num(x), Num(height_ - y - h), images_.size());
  return {};
}

void PageBuilder::AddLink(double x, double y, double w, double h, std::string uri) {
  links_.push_back(Link{x, y, w, h, std::move(uri)});
}

// The try block spans the whole function, so a qpdf exception at any step becomes a failed result.
// Objects already created in `q` by then are not removed.
Result<QPDFObjectHandle> PageBuilder::Finish(QPDF& q) try {
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  // Fonts are objects of their own: readers that key fonts by their object (poppler among them)
  // find no object for a font written inline.
  if (fonts_used_[0]) fonts.replaceKey("/F1", q.makeIndirectObject(form::StandardFontDict("Helvetica", true)));
  if (fonts_used_[1]) fonts.replaceKey("/F2", q.makeIndirectObject(form::StandardFontDict("Helvetica-Bold", true)));
  if (fonts_used_[0] || fonts_used_[1]) resources.replaceKey("/Font", fonts);

  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  for (size_t i = 0; i < images_.size(); ++i) {
    Result<QPDFObjectHandle> xobject = MakeImageXObject(q, images_[i].pixels, QPDFObjectHandle::newName("/DeviceRGB"));
    if (!xobject) return Fail(xobject.error());
    xobjects.replaceKey(fmt::format("/Im{}", i + 1), *xobject);
  }
  if (!images_.empty()) resources.replaceKey("/XObject", xobjects);

  Result<QPDFObjectHandle> contents = FlateStream(q, content_, QPDFObjectHandle::newDictionary());
  if (!contents) return Fail(contents.error());

  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width_, height_)));
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", *contents);
  if (!links_.empty()) {
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const Link& l : links_) {
      QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
      action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
      action.replaceKey("/URI", QPDFObjectHandle::newString(l.uri));
      QPDFObjectHandle border = QPDFObjectHandle::newDictionary();
      // Width 0 hides the frame that viewers otherwise draw around a link.
      border.replaceKey("/W", QPDFObjectHandle::newInteger(0));
      QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
      annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
      annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
      // Turns the top-down box into lower-left and upper-right corners: on a page 842 high, y 100
      // and h 20 give 722 to 742.
      annot.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                    QPDFObjectHandle::Rectangle(l.x, height_ - l.y - l.h, l.x + l.w, height_ - l.y)));
      annot.replaceKey("/BS", border);
      annot.replaceKey("/A", action);
      annots.appendItem(q.makeIndirectObject(annot));
    }
    page.replaceKey("/Annots", annots);
  }
  // The page has no /Parent yet; whoever hooks it into a page tree has to set it.
  return q.makeIndirectObject(page);
} catch (const std::exception& e) {
  return Fail(fmt::format("build page: {}", e.what()));
}

}  // namespace norvanta::pdf::pages
