/*
 * Follows a page's operations and collects the text they show, with a mark that ties each glyph's
 * characters to a place on the page and an operation. Run interprets the operators and keeps the
 * graphics state and text matrices, Show splits a string into glyphs and moves the text matrix,
 * and Add compares a glyph with the one before it to put in spaces and line breaks. Form sends a
 * form's operations through Run again and then restores the state. The text comes out in drawing
 * order.
 */
#include "pdf/text/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>

#include "pdf/syntax/content_stream.hpp"
#include "pdf/text/font_cache.hpp"
#include "pdf/text/page_operations.hpp"

namespace norvanta::pdf::text {

namespace {

// Forms drawn inside forms deeper than this are not followed.
constexpr int kMaxFormDepth = 12;

// Points are row vectors, as in PDF: the rows are (a b), (c d) and the shift (e f). The initial
// values change nothing.
struct TextMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // this × m: first this, then m.
  TextMatrix Then(const TextMatrix& m) const {
    // The order matters: a shift by 5 followed by a scale of 2 gives e = 10, the other way round e
    // = 5.
    return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
            c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
  }
  void Apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + e;
    oy = b * x + d * y + f;
  }
};

std::optional<TextMatrix> TextMatrixOf(std::vector<QPDFObjectHandle> v, size_t first = 0) {
  // Too few values or one that isn't a number gives none, and callers then keep the matrix they
  // have.
  if (v.size() < first + 6) return std::nullopt;
  double n[6];
  for (size_t i = 0; i < 6; ++i) {
    if (!v[first + i].isNumber()) return std::nullopt;
    n[i] = v[first + i].getNumericValue();
  }
  return TextMatrix{n[0], n[1], n[2], n[3], n[4], n[5]};
}

double Num(QPDFObjectHandle v, double fallback = 0) { return v.isNumber() ? v.getNumericValue() : fallback; }

// What "q" saves and "Q" brings back. The text matrices are not part of it; Form saves them
// separately.
struct GraphicsState {
  TextMatrix ctm;
  double char_spacing = 0, word_spacing = 0, scale = 1, leading = 0, rise = 0, size = 0;
  std::optional<Font> font;
};

// An empty string is not blank.
bool IsBlank(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// GCC 12 takes the engaged font of a graphics state saved around a form for one that may be
// unset when it inlines the form into the operator loop; the copy is whole.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// One object serves one page: Result moves the text out, so it is called once, after Run.
class Extractor {
 public:
  PageText Result() { return std::move(out_); }

  Status Run(QPDFObjectHandle content_owner_resources, const std::vector<syntax::Operation>& ops, int depth,
             std::optional<size_t> outer_op) {
    QPDFObjectHandle resources = content_owner_resources;
    for (size_t i = 0; i < ops.size(); ++i) {
      const syntax::Operation& op = ops[i];
      // Inside a form `i` counts the form's own operations, so marks at any depth carry the index
      // of the page operation that drew the outermost form.
      const size_t at = outer_op.value_or(i);
      std::vector<QPDFObjectHandle> v = op.operands;  // qpdf's accessors are not const
      const std::string& name = op.op;
      if (name == "q") {
        stack_.push_back(gs_);
      } else if (name == "Q") {
        // A "Q" without a saved state is ignored.
        if (!stack_.empty()) {
          gs_ = stack_.back();
          stack_.pop_back();
        }
      } else if (name == "cm") {
        // The new matrix comes first, because it maps into the space that the current one already
        // describes.
        if (auto m = TextMatrixOf(v)) gs_.ctm = m->Then(gs_.ctm);
      } else if (name == "BT") {
        tm_ = tlm_ = TextMatrix{};
      } else if (name == "Tc" && v.size() == 1) {
        gs_.char_spacing = Num(v[0]);
      } else if (name == "Tw" && v.size() == 1) {
        gs_.word_spacing = Num(v[0]);
      } else if (name == "Tz" && v.size() == 1) {
        // The operand is a percentage: 50 gives 0.5.
        gs_.scale = Num(v[0], 100) / 100.0;
      } else if (name == "TL" && v.size() == 1) {
        gs_.leading = Num(v[0]);
      } else if (name == "Ts" && v.size() == 1) {
        gs_.rise = Num(v[0]);
      } else if (name == "Tf" && v.size() == 2) {
        gs_.size = Num(v[1]);
        // `resources` are those of the content being run, so the same name can mean another font
        // inside a form. A name that isn't found clears the font, and Show then skips strings.
        gs_.font = v[0].isName() ? fonts_.Get(resources, v[0].getName()) : std::nullopt;
      } else if (name == "Td" && v.size() == 2) {
        MoveLine(Num(v[0]), Num(v[1]));
      } else if (name == "TD" && v.size() == 2) {
        // "0 -14 TD" sets a leading of 14, so a later "T*" moves down by 14 as well.
        gs_.leading = -Num(v[1]);
        MoveLine(Num(v[0]), Num(v[1]));
      } else if (name == "Tm" && v.size() == 6) {
        if (auto m = TextMatrixOf(v)) tm_ = tlm_ = *m;
      } else if (name == "T*") {
        MoveLine(0, -gs_.leading);
      } else if (name == "Tj" && v.size() == 1) {
        Show(v[0], at);
      } else if (name == "'" && v.size() == 1) {
        MoveLine(0, -gs_.leading);
        Show(v[0], at);
      } else if (name == "\"" && v.size() == 3) {
        gs_.word_spacing = Num(v[0]);
        gs_.char_spacing = Num(v[1]);
        MoveLine(0, -gs_.leading);
        Show(v[2], at);
      } else if (name == "TJ" && v.size() == 1 && v[0].isArray()) {
        for (QPDFObjectHandle item : v[0].aitems()) {
          if (item.isString()) {
            Show(item, at);
          } else if (item.isNumber()) {
            // Numbers are thousandths of the font size and are subtracted: -250 at size 10 moves
            // 2.5 forward. Only the horizontal move is scaled by "Tz".
            const double shift = -item.getNumericValue() / 1000.0 * gs_.size;
            if (gs_.font && gs_.font->Vertical()) {
              tm_ = TextMatrix{1, 0, 0, 1, 0, shift}.Then(tm_);
            } else {
              tm_ = TextMatrix{1, 0, 0, 1, shift * gs_.scale, 0}.Then(tm_);
            }
          }
        }
      } else if (name == "Do" && v.size() == 1 && v[0].isName()) {
        NV_TRY(Form(resources, v[0].getName(), depth, at));
      }
    }
    return {};
  }

 private:
  void MoveLine(double tx, double ty) {
    // Counts from the start of the current line, not from the end of the last glyph, which is why
    // tlm_ is kept beside tm_.
    tlm_ = TextMatrix{1, 0, 0, 1, tx, ty}.Then(tlm_);
    tm_ = tlm_;
  }

  Status Form(QPDFObjectHandle resources, const std::string& name, int depth, size_t at) {
    if (depth >= kMaxFormDepth || !resources.isDictionary()) return {};
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return {};
    QPDFObjectHandle form = xobjects.getKey(name);
    if (!form.isStream() || !form.getDict().getKey("/Subtype").isNameAndEquals("/Form")) return {};
    // A form that draws itself (directly or through others) is drawn once.
    if (form.isIndirect() && !active_forms_.insert(form.getObjGen()).second) return {};
    std::string data;
    try {
      auto buffer = form.getStreamData(qpdf_dl_generalized);
      data.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
      // A form that can't be decoded counts as empty, and the rest of the page is still read.
      data.clear();
    }
    auto ops = syntax::ParseContent(data);
    GraphicsState saved = gs_;
    TextMatrix saved_tm = tm_, saved_tlm = tlm_;
    size_t saved_depth = stack_.size();
    QPDFObjectHandle dict = form.getDict();
    if (auto m =
            dict.getKey("/Matrix").isArray() ? TextMatrixOf(dict.getKey("/Matrix").getArrayAsVector()) : std::nullopt) {
      gs_.ctm = m->Then(gs_.ctm);
    }
    QPDFObjectHandle inner = dict.getKey("/Resources");
    ++forms_;
    // A form that can't be parsed is passed over without an error. One without its own /Resources
    // uses those of the content that draws it.
    Status status = ops ? Run(inner.isDictionary() ? inner : resources, *ops, depth + 1, at) : Status{};
    --forms_;
    gs_ = saved;
    tm_ = saved_tm;
    tlm_ = saved_tlm;
    // Drops states that the form saved with "q" and never restored, so the next "Q" outside it
    // finds its own state.
    stack_.resize(std::min(stack_.size(), saved_depth));
    if (form.isIndirect()) active_forms_.erase(form.getObjGen());
    return status;
  }

  void Show(QPDFObjectHandle str, size_t at) {
    if (!str.isString()) return;
    const std::string bytes = str.getStringValue();
    if (!gs_.font) {
      // Without a font nothing is known about the glyphs; the string moves nothing.
      return;
    }
    const Font& font = *gs_.font;
    const double size = gs_.size;
    for (const Glyph& g : font.Decode(bytes)) {
      // Worked out anew for each glyph, because tm_ moves at the end of the loop.
      const TextMatrix m = tm_.Then(gs_.ctm);
      const double spacing = gs_.char_spacing + (g.word_space ? gs_.word_spacing : 0);
      double tx = 0, ty = 0;
      Rect box;
      if (font.Vertical()) {
        ty = g.vertical * size + spacing;
        // The box is one font size wide, centred on the line: at size 10 with an advance of -1 and
        // no spacing it spans -5 to 5 across and -10 to 0 down.
        Corners(m, -size / 2, ty, size / 2, 0, box);
      } else {
        // The spacing moves the next glyph but isn't part of the box. An advance of 0.5 at size 12
        // with spacing 1 moves by 7, and the box is 6 wide.
        tx = (g.advance * size + spacing) * gs_.scale;
        Corners(m, 0, gs_.rise + font.Descent() * size, g.advance * size * gs_.scale, gs_.rise + font.Ascent() * size,
                box);
      }
      double ox = 0, oy = 0, ex = 0, ey = 0;
      m.Apply(0, gs_.rise, ox, oy);
      // For horizontal text the end point leaves the spacing out, so Add sees wide character
      // spacing as a gap.
      m.Apply(font.Vertical() ? 0 : g.advance * size * gs_.scale, gs_.rise + (font.Vertical() ? ty : 0), ex, ey);
      // The line runs along the text space's x axis, or down its y axis for vertical fonts.
      const double dir_x = font.Vertical() ? -m.c : m.a;
      const double dir_y = font.Vertical() ? -m.d : m.b;
      // The size as it stands on the page: size 1 under a matrix that scales by 12 counts as 12.
      const double shown = std::hypot(m.c, m.d) * std::abs(size);
      // A glyph without text adds no mark but still moves the matrix, so its width shows up as a
      // gap before the next one.
      if (!g.text.empty()) Add(g.text, box, at, shown, ox, oy, ex, ey, dir_x, dir_y);
      tm_ = TextMatrix{1, 0, 0, 1, tx, ty}.Then(tm_);
    }
  }

  static void Corners(const TextMatrix& m, double x0, double y0, double x1, double y1, Rect& r) {
    // All four corners are needed, since under a rotated or mirrored matrix any of them can be the
    // outermost.
    double xs[4], ys[4];
    m.Apply(x0, y0, xs[0], ys[0]);
    m.Apply(x1, y0, xs[1], ys[1]);
    m.Apply(x0, y1, xs[2], ys[2]);
    m.Apply(x1, y1, xs[3], ys[3]);
    r.llx = *std::min_element(xs, xs + 4);
    r.urx = *std::max_element(xs, xs + 4);
    r.lly = *std::min_element(ys, ys + 4);
    r.ury = *std::max_element(ys, ys + 4);
  }

  void Add(const std::string& text, const Rect& box, size_t at, double size, double ox, double oy, double ex, double ey,
           double dir_x, double dir_y) {
    if (has_last_) {
      // The new glyph's origin seen from the end of the last one, along and across the line.
      double len = std::hypot(last_dir_x_, last_dir_y_);
      if (len == 0) len = 1;
      const double ux = last_dir_x_ / len, uy = last_dir_y_ / len;
      const double dx = ox - last_end_x_, dy = oy - last_end_y_;
      // For a line running along x, `along` is simply dx and `across` is dy.
      const double along = dx * ux + dy * uy;
      const double across = -dx * uy + dy * ux;
      // The lower bound keeps the limits below above zero when the last glyph had size 0.
      const double em = std::max(last_size_, 1e-6);
      // The cross product is near zero for parallel directions, so opposite ones count as the same
      // too.
      const bool same_direction = std::abs(dir_x * uy - dir_y * ux) < 1e-6 * std::max(1.0, std::hypot(dir_x, dir_y));
      // A new line starts when the direction changes, the glyph is over half a size off the line,
      // or it jumps back by more than the size plus the last glyph's width. At size 10 after a
      // glyph 5 wide, the limits are 5 across and -15 along, so a glyph drawn right over the last
      // one (-5) stays on its line.
      if (!same_direction || std::abs(across) > 0.5 * em || along < -em - (last_width_)) {
        if (!out_.text.empty() && out_.text.back() != '\n') out_.text += '\n';
      } else if (along > 0.1 * em && !IsBlank(last_text_) && !IsBlank(text)) {
        // At size 10 a gap of more than 1 counts as a space, unless one of the two glyphs is
        // itself blank.
        out_.text += ' ';
      }
    }
    TextMark mark;
    mark.text = text;
    // Taken after a separator was added, so the offset, in bytes, points at the mark's own text.
    // Added spaces and line breaks belong to no mark.
    mark.offset = out_.text.size();
    mark.bbox = box;
    mark.operation = at;
    mark.in_form = forms_ > 0;
    mark.font_size = size;
    out_.text += text;
    out_.marks.push_back(std::move(mark));
    // Form doesn't restore these values, so the first glyph after a form is compared with the last
    // one inside it.
    has_last_ = true;
    last_end_x_ = ex;
    last_end_y_ = ey;
    last_dir_x_ = dir_x;
    last_dir_y_ = dir_y;
    last_size_ = size;
    last_width_ = std::hypot(ex - ox, ey - oy);
    last_text_ = text;
  }

  // The matrix starts as the identity, so boxes are in the page's own user space.
  GraphicsState gs_;
  std::vector<GraphicsState> stack_;
  TextMatrix tm_, tlm_;
  FontCache fonts_;
  std::set<QPDFObjGen> active_forms_;
  int forms_ = 0;  // forms being drawn
  PageText out_;
  bool has_last_ = false;
  double last_end_x_ = 0, last_end_y_ = 0, last_dir_x_ = 1, last_dir_y_ = 0, last_size_ = 0, last_width_ = 0;
  std::string last_text_;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

Result<PageText> ExtractPageText(QPDFObjectHandle page) {
  auto read = NV_TRY(ReadPageOperations(page));
  try {
    Extractor extractor;
    NV_TRY(extractor.Run(read.resources, read.ops, 0, std::nullopt));
    return extractor.Result();
  } catch (const std::exception& e) {
    // An exception fails the whole page; the text collected before it is not returned.
    return Fail(std::string("extract page text: ") + e.what());
  }
}

std::string NormalizeWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Whitespace is removed, not reduced: "a b" becomes "ab". Other bytes pass unchanged, so
    // multi-byte characters stay whole and a non-breaking space is kept.
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

}  // namespace norvanta::pdf::text
