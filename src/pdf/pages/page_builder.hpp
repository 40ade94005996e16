#pragma once
// Builds one page of a document from drawing operations: text in the standard fonts Helvetica
// and Helvetica-Bold (not embedded; measured with their standard widths for wrapping and
// alignment), paragraphs of styled runs, filled polygons, filled and stroked rounded
// rectangles, RGBA images (image XObjects with a soft mask) and URI link annotations.
//
// Positions are top-down: x from the left edge, y from the top edge, in points; an element's
// position is its top-left corner. Finish turns the drawing into a page object of a document
// (content and images Flate-compressed); the page is not yet part of the document's page tree.
#include <span>
#include <string>
#include <vector>

#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace norvanta::pdf::pages {

enum class PageFont { Regular, Bold };  // Helvetica, Helvetica-Bold

// Red, green and blue from 0 to 1.
struct PageColor {
  double r = 0, g = 0, b = 0;
  // A theme colour: six hexadecimal digits, "#" optional; anything else is black.
  static PageColor FromHex(std::string_view text);
  bool operator==(const PageColor&) const = default;
};

struct TextRun {
  std::string Text;  // UTF-8; characters without a WinAnsi code are shown as "?"
  PageFont Font = PageFont::Regular;
  double Size = 10;
  PageColor Color;
  std::string Link;  // a URI the run links to; empty: none
};

enum class Alignment { Left, Right };

struct Paragraph {
  std::vector<TextRun> Runs;
  double WrapWidth = 0;  // 0: lines break only at "\n"
  Alignment Align = Alignment::Left;
  double LineHeight = 1.0;  // line distance as a multiple of the largest size on the line
};

struct PagePoint {
  double x = 0, y = 0;
};

// A laid-out paragraph line: pieces of runs and their widths.
struct LaidOutPiece {
  size_t run = 0;
  std::string text;
  double width = 0;
};
struct LaidOutLine {
  std::vector<LaidOutPiece> pieces;
  double width = 0;
  double size = 0;  // largest run size on the line
};

// Lines of the paragraph: words are kept whole and broken at blanks where the next word would
// pass the wrap width (a word wider than it stands alone on its line); "\n" always breaks.
std::vector<LaidOutLine> LayOut(const Paragraph& paragraph);

// Width of UTF-8 text in a page font at `size` points.
double TextWidth(PageFont font, std::string_view utf8, double size);

class PageBuilder {
 public:
  PageBuilder(double width, double height);
  ~PageBuilder();
  PageBuilder(PageBuilder&&) noexcept;
  PageBuilder& operator=(PageBuilder&&) noexcept;

  double Width() const { return width_; }
  double Height() const { return height_; }

  // Height of the laid-out lines: the sum of each line's size times the line height.
  static double ParagraphHeight(const Paragraph& paragraph);

  // Draws the paragraph with its top-left corner at (x, y) (right-aligned lines end at
  // x + WrapWidth) and links its linked runs. Returns its height.
  double DrawParagraph(const Paragraph& paragraph, double x, double y);

  void FillPolygon(std::span<const PagePoint> points, PageColor fill);

  // A rectangle with rounded corners, filled and stroked (the stroke centred on its edge).
  void RoundedRectangle(double x, double y, double w, double h, double radius, PageColor fill, PageColor stroke,
                        double stroke_width);

  // Draws an image scaled to w × h points at (x, y).
  Status DrawImage(const raster::Image& image, double x, double y, double w, double h);

  // A URI link over the rectangle w × h at (x, y), without a visible border.
  void AddLink(double x, double y, double w, double h, std::string uri);

  // The page as a new object of `q` (with its content, resources, images and link
  // annotations as new indirect objects), page size width × height. Finish once.
  Result<QPDFObjectHandle> Finish(QPDF& q);

 private:
  struct Image;
  struct Link;
  double width_;
  double height_;
  std::string content_;
  std::vector<Image> images_;
  std::vector<Link> links_;
  bool fonts_used_[2] = {false, false};
};

}  // namespace norvanta::pdf::pages
