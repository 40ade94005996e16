/*
 * Builds the content streams, resources and boxes that show a form field's value inside its
 * widget. GenerateAppearanceDict is the entry point: it takes the widget's upright layout box,
 * looks for an existing appearance, and then either keeps that one or draws text or button marks
 * by field type. Text drawing reads size and colour from /DA, wraps or fits the encoded text, and
 * writes it above the /MK decoration. The matrix stored with the box turns the finished drawing
 * back into the widget's rectangle. buildChoiceValueAppearance is a separate path with its own
 * simple one-line layout.
 */
#include "pdf/form/field_appearance.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "pdf/form/standard_font.hpp"
#include "pdf/syntax/content_stream.hpp"

namespace norvanta::pdf::form {

namespace {

constexpr double kLineHeight = 1.15;  // line distance of multi-line text, in font sizes
// The descent is a signed number below the baseline, so subtracting it adds its depth; the result
// is the ascent-to-descent height at font size 1.
constexpr double kTextHeight = (kHelveticaAscent - kHelveticaDescent) / 1000.0;

// The layout box of a widget: its size as the text runs (turned by /MK /R) and the matrix
// that turns it back into the widget's rectangle.
struct Box {
  double w = 0;
  double h = 0;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

// Gives none for an unreadable /Rect or one with no width or height, so later code can divide by
// the box's sides. The corners may come in either order, hence the absolute values.
std::optional<Box> LayoutBox(QPDFObjectHandle widget) {
  auto rect = ReadRectangle(widget.getKey("/Rect"));
  if (!rect) return std::nullopt;
  double w = std::fabs((*rect)[2] - (*rect)[0]);
  double h = std::fabs((*rect)[3] - (*rect)[1]);
  if (w == 0 || h == 0) return std::nullopt;
  int rotation = 0;
  QPDFObjectHandle mk = widget.getKey("/MK");
  if (mk.isDictionary() && mk.getKey("/R").isInteger()) {
    // The second modulo brings negative angles into 0 to 359: -90 gives -90, then 270, then 270.
    rotation = static_cast<int>(((mk.getKey("/R").getIntValue() % 360) + 360) % 360);
  }
  Box box;
  switch (rotation) {
    // Sides are swapped because the text runs along the rectangle's height. For a 100 by 20
    // rectangle the box is 20 by 100 and the matrix sends (x, y) to (100 - y, x), so the corner
    // (20, 100) lands on (0, 20), still inside the rectangle.
    case 90:
      box = {h, w, {0, 1, -1, 0, w, 0}};
      break;
    case 180:
      box = {w, h, {-1, 0, 0, -1, w, h}};
      break;
    case 270:
      box = {h, w, {0, -1, 1, 0, 0, h}};
      break;
    // Angles that aren't a quarter turn, such as 45, are laid out unrotated.
    default:
      box = {w, h, {1, 0, 0, 1, 0, 0}};
  }
  return box;
}

// Font size and fill colour of a /DA text; a size of 0 means "fit".
struct DefaultAppearance {
  double size = 0;
  std::string color = "0 g";
};

// Later operators override earlier ones, so the last usable Tf and the last usable colour count.
// Text that can't be parsed gives the defaults: fitted size and black.
DefaultAppearance ParseDefaultAppearance(const std::string& da) {
  DefaultAppearance out;
  auto ops = syntax::ParseContent(da);
  if (!ops) return out;
  for (const auto& op : *ops) {
    std::vector<QPDFObjectHandle> operands = op.operands;
    if (op.op == "Tf" && operands.size() == 2 && operands[1].isNumber()) {
      double size = operands[1].getNumericValue();
      // Sizes that are negative, not finite, or 1000 and above become 0, which the callers treat
      // as a request to fit the text.
      out.size = std::isfinite(size) && size > 0 && size < 1000 ? size : 0;
    } else if ((op.op == "g" && op.operands.size() == 1) || (op.op == "rg" && op.operands.size() == 3) ||
               (op.op == "k" && op.operands.size() == 4)) {
      bool numbers =
          std::all_of(op.operands.begin(), op.operands.end(), [](QPDFObjectHandle o) { return o.isNumber(); });
      // A colour with a non-numeric operand is skipped and the colour found before it stays in
      // force.
      if (!numbers) continue;
      std::string text;
      // The colour is written anew from its numbers, so nothing else from /DA is carried into the
      // content stream.
      for (QPDFObjectHandle o : operands) text += FormatNumber(o.getNumericValue()) + " ";
      out.color = text + op.op;
    }
  }
  return out;
}

// A colour array of /MK as a fill (or stroke) operator; empty for none.
std::string ColorOperator(QPDFObjectHandle color, bool stroke) {
  if (!color.isArray()) return {};
  std::string text;
  int n = color.getArrayNItems();
  for (int i = 0; i < n; ++i) {
    QPDFObjectHandle v = color.getArrayItem(i);
    if (!v.isNumber()) return {};
    text += FormatNumber(v.getNumericValue()) + " ";
  }
  // The number of entries picks the colour space: one is gray, three RGB, four CMYK. [1 0 0] as a
  // fill gives "1 0 0 rg"; an empty array or one of two entries gives no operator.
  switch (n) {
    case 1:
      return text + (stroke ? "G" : "g");
    case 3:
      return text + (stroke ? "RG" : "rg");
    case 4:
      return text + (stroke ? "K" : "k");
    default:
      return {};
  }
}

// /BS /W comes first, then the third entry of /Border, then a width of 1. Negative widths count as
// 0, which means no border is stroked.
double BorderWidth(QPDFObjectHandle widget) {
  QPDFObjectHandle bs = widget.getKey("/BS");
  if (bs.isDictionary() && bs.getKey("/W").isNumber()) {
    return std::max(0.0, bs.getKey("/W").getNumericValue());
  }
  QPDFObjectHandle border = widget.getKey("/Border");
  if (border.isArray() && border.getArrayNItems() >= 3 && border.getArrayItem(2).isNumber()) {
    return std::max(0.0, border.getArrayItem(2).getNumericValue());
  }
  return 1;
}

// Background and border of /MK, drawn below the field's content.
std::string Decoration(QPDFObjectHandle widget, const Box& box, double border) {
  QPDFObjectHandle mk = widget.getKey("/MK");
  if (!mk.isDictionary()) return {};
  std::string out;
  std::string bg = ColorOperator(mk.getKey("/BG"), false);
  if (!bg.empty()) {
    out += fmt::format("{} 0 0 {} {} re f\n", bg, FormatNumber(box.w), FormatNumber(box.h));
  }
  std::string bc = ColorOperator(mk.getKey("/BC"), true);
  // A stroke lies half on each side of its path, so the rectangle is inset by half the width to
  // stay inside the box. For a border of 2 in a 100 by 20 box it is "1 1 98 18 re". A box no
  // larger than the border gets none.
  if (!bc.empty() && border > 0 && box.w > border && box.h > border) {
    out += fmt::format("{} {} w {} {} {} {} re S\n", bc, FormatNumber(border), FormatNumber(border / 2),
                       FormatNumber(border / 2), FormatNumber(box.w - border), FormatNumber(box.h - border));
  }
  return out;
}

// Greedy word wrap of one paragraph (no line breaks) into lines no wider than `width`, added to
// `lines`. Words are separated by single blanks, so every line is a piece of the paragraph and
// needs no copy; the line's width (in exact glyph units) is kept as it grows, so each word is
// measured once and the time is linear in the text. The result is the same as measuring every
// candidate line whole.
void WrapParagraph(std::string_view paragraph, double size, double width, std::vector<std::string_view>& lines) {
  const double space_units = HelveticaWidth(' ');
  // Widths are summed in thousandths of the font size and scaled just for this test, so the sums
  // don't depend on the size.
  auto fits = [&](double units) { return units * size / 1000.0 <= width; };
  size_t line_begin = 0, line_end = 0;  // the line so far: paragraph[line_begin, line_end)
  double line_units = 0;
  size_t pos = 0;
  bool first = true;
  // The test includes pos == size, so an empty paragraph still makes one pass and a trailing blank
  // yields a last empty word.
  while (pos <= paragraph.size()) {
    size_t end = paragraph.find(' ', pos);
    if (end == std::string_view::npos) end = paragraph.size();
    const std::string_view word = paragraph.substr(pos, end - pos);
    const size_t word_begin = pos;
    pos = end + 1;
    const double word_units = HelveticaTextUnits(word);
    // `first` differs from an empty line: after a leading blank the line is still empty, but the
    // next word has to count that blank.
    const double candidate_units = first ? word_units : line_units + space_units + word_units;
    const bool line_empty = line_begin == line_end;
    // An empty word on an empty line is taken even when the blank doesn't fit, since there is
    // nothing to break.
    if (fits(candidate_units) || (line_empty && word.empty())) {
      if (first) line_begin = word_begin;
      line_end = end;
      line_units = candidate_units;
      first = false;
      continue;
    }
    first = false;
    // The blank between the finished line and this word belongs to neither, so it isn't drawn.
    if (!line_empty) lines.push_back(paragraph.substr(line_begin, line_end - line_begin));
    // A word wider than the line is broken between characters (at least one per line).
    size_t start = 0;
    // Full pieces are pushed, but the last one stays open so that following words can join it. A
    // word of 10 glyphs with 4 fitting per line pushes 4 and 4 and keeps 2. A word that fits a
    // line by itself pushes nothing here.
    while (true) {
      double used = 0;
      size_t stop = start;
      while (stop < word.size()) {
        double glyph = HelveticaWidth(static_cast<unsigned char>(word[stop])) * size / 1000.0;
        if (used + glyph > width) break;
        used += glyph;
        ++stop;
      }
      // Taking one glyph even when it is too wide makes sure the loop moves on.
      if (stop == start) ++stop;
      if (stop >= word.size()) break;
      lines.push_back(word.substr(start, stop - start));
      start = stop;
    }
    line_begin = word_begin + start;
    line_end = end;
    line_units = HelveticaTextUnits(paragraph.substr(line_begin, line_end - line_begin));
  }
  // The open line is pushed even when empty, so each paragraph yields at least one line and blank
  // paragraphs keep their height.
  lines.push_back(paragraph.substr(line_begin, line_end - line_begin));
}

// The paragraphs of WinAnsi text: pieces ending at CR, LF or CR LF.
std::vector<std::string_view> Paragraphs(std::string_view text) {
  std::vector<std::string_view> paragraphs;
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    paragraphs.push_back(text.substr(begin, i - begin));
    // Skipping the LF makes CR LF one break: "a\r\n\r\nb" gives "a", an empty paragraph and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  // The rest after the last break is added even when empty, so "a\n" is two paragraphs and the
  // result is never empty.
  paragraphs.push_back(text.substr(begin));
  return paragraphs;
}

// Greedy word wrap of paragraphs into lines no wider than `width`; the lines are pieces of the
// paragraphs.
std::vector<std::string_view> Wrap(const std::vector<std::string_view>& paragraphs, double size, double width) {
  std::vector<std::string_view> lines;
  for (std::string_view paragraph : paragraphs) WrapParagraph(paragraph, size, width, lines);
  return lines;
}

// Counts code points by leaving out continuation bytes (10xxxxxx). The two bytes C3 A9 of "é"
// count as 1, so a masked password shows one star for it.
size_t Utf8Length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The name given here has to match the one in the content's Tf operator, or the font isn't found.
QPDFObjectHandle FontResources(std::string_view name, QPDFObjectHandle font) {
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/" + std::string(name), font);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/Font", fonts);
  return resources;
}

// A text field's or combo box's appearance showing `text` (UTF-8).
Appearance TextAppearance(const Field& field, QPDFObjectHandle widget, const Box& box, std::string text,
                          const AppearanceStyle& style) {
  const std::int64_t flags = field.Flags();
  const bool multiline = field.IsText() && (flags & kFlagMultiline) != 0;
  // Comb cells apply to single-line text fields without password masking; 0 means the text is
  // drawn as an ordinary line.
  const int comb_cells =
      field.IsText() && (flags & kFlagComb) != 0 && !multiline && (flags & kFlagPassword) == 0 ? field.MaxLength() : 0;
  // Masking comes before encoding, so the content stream holds stars in place of the value's
  // characters.
  if (field.IsText() && (flags & kFlagPassword) != 0) text.assign(Utf8Length(text), '*');
  // Paragraphs and lines below are views into this string, so it must stay alive and unchanged
  // until the content is written.
  const std::string encoded = EncodeWinAnsi(text);

  // The widget's own /DA goes before the field's.
  QPDFObjectHandle widget_da = widget.getKey("/DA");
  DefaultAppearance da =
      ParseDefaultAppearance(widget_da.isString() ? widget_da.getStringValue() : field.DefaultAppearance());
  const double border = BorderWidth(widget);
  // The padding is twice the border, but at least 2: a border of 3 gives 6. The available sides
  // are kept at 1 or more so that fitting in a tiny widget works with positive numbers.
  const double pad = 2 * std::max(border, 1.0);
  const double avail_w = std::max(box.w - 2 * pad, 1.0);
  const double avail_h = std::max(box.h - 2 * pad, 1.0);

  double size = da.size;
  std::vector<std::string_view> lines;
  if (multiline) {
    const std::vector<std::string_view> paragraphs = Paragraphs(encoded);
    if (size == 0) {
      size = style.AutoFontSizeMax;
      lines = Wrap(paragraphs, size, avail_w);
      // Each smaller size needs a new wrap, since more words may fit on a line. With 40 available,
      // three lines at 12 need 41.4, and at 11.5 they need 39.675, which fits. At the minimum size
      // the loop ends even if the text is still too tall.
      while (size > style.AutoFontSizeMin && static_cast<double>(lines.size()) * size * kLineHeight > avail_h) {
        size = std::max(style.AutoFontSizeMin, size - 0.5);
        lines = Wrap(paragraphs, size, avail_w);
      }
    } else {
      lines = Wrap(paragraphs, size, avail_w);
    }
  } else {
    // A single-line field shows the text up to its first line break; without a break substr takes
    // it whole.
    lines.push_back(std::string_view(encoded).substr(0, encoded.find_first_of("\r\n")));
    if (size == 0) {
      size = std::min(style.AutoFontSizeMax, avail_h / kTextHeight);
      if (comb_cells > 0) {
        // The size is held to the cell's width: 10 cells in a width of 100 allow at most 10.
        size = std::min(size, box.w / comb_cells);
      } else {
        double width = HelveticaTextWidth(lines[0], size);
        // Text width grows in proportion to the size, so one scaling is enough: a width of 200 at
        // size 12 with 100 available gives 6.
        if (width > avail_w) size *= avail_w / width;
      }
      // The minimum is applied last and wins over fitting; text that is then too wide is cut by
      // the clip rectangle.
      size = std::max(size, style.AutoFontSizeMin);
    }
  }

  // The decoration stays outside the /Tx marked content, which is the part a viewer replaces when
  // it redraws the field's text.
  std::string content = Decoration(widget, box, border);
  content += "/Tx BMC\nq\n";
  content +=
      fmt::format("{} {} {} {} re W n\n", FormatNumber(border), FormatNumber(border),
                  FormatNumber(std::max(box.w - 2 * border, 0.0)), FormatNumber(std::max(box.h - 2 * border, 0.0)));
  content += fmt::format("BT\n/Helv {} Tf\n{}\n", FormatNumber(size), da.color);

  // Td moves relative to the start of the previous line, so the last absolute position is kept and
  // the difference written. At size 12, the next line down gets a y step of -13.8.
  double x_prev = 0, y_prev = 0;
  auto move_and_show = [&](double x, double y, std::string_view bytes) {
    content +=
        fmt::format("{} {} Td\n{} Tj\n", FormatNumber(x - x_prev), FormatNumber(y - y_prev), LiteralString(bytes));
    x_prev = x;
    y_prev = y;
  };
  auto line_x = [&](std::string_view line) {
    double width = HelveticaTextWidth(line, size);
    switch (field.Quadding()) {
      case 1:
        return (box.w - width) / 2;
      case 2:
        return box.w - pad - width;
      default:
        return pad;
    }
  };
  // Centres the ascent-to-descent height in the box, then raises the baseline by the descent's
  // depth.
  const double single_y = (box.h - size * kTextHeight) / 2 - kHelveticaDescent * size / 1000.0;
  if (multiline) {
    double y = box.h - pad - kHelveticaAscent * size / 1000.0;
    for (std::string_view line : lines) {
      // Empty lines write nothing but still lower y; the next shown line's Td covers the whole
      // distance.
      if (!line.empty()) move_and_show(line_x(line), y, line);
      y -= size * kLineHeight;
    }
  } else if (comb_cells > 0) {
    const double cell = box.w / comb_cells;
    std::string_view line = lines[0];
    // Characters beyond the last cell are left out, and quadding isn't used. With cells 20 wide, a
    // third glyph 10 wide starts at 2 * 20 + (20 - 10) / 2 = 45.
    for (size_t i = 0; i < line.size() && i < static_cast<size_t>(comb_cells); ++i) {
      std::string glyph(1, line[i]);
      double x = cell * static_cast<double>(i) + (cell - HelveticaTextWidth(glyph, size)) / 2;
      move_and_show(x, single_y, glyph);
    }
  } else if (!lines[0].empty()) {
    move_and_show(line_x(lines[0]), single_y, lines[0]);
  }
  content += "ET\nQ\nEMC\n";

  Appearance appearance;
  appearance.BBox = {0, 0, box.w, box.h};
  appearance.Matrix = box.matrix;
  appearance.Resources = FontResources("Helv", StandardFontDict("Helvetica", true));
  appearance.Content = std::move(content);
  return appearance;
}

// On and off states of a check box or radio button that has no appearance of its own.
AppearanceDict ButtonAppearance(const Field& field, QPDFObjectHandle widget, const Box& box) {
  // The on state takes its name from the field's value, then from the widget's /AS, then "Yes".
  // The leading slash is removed, and "/Off" or an empty name is passed over, so this name can't
  // collide with the off state added below.
  std::string on = "Yes";
  QPDFObjectHandle value = field.Value();
  QPDFObjectHandle state = widget.getKey("/AS");
  if (value.isName() && value.getName() != "/Off" && value.getName().size() > 1) {
    on = value.getName().substr(1);
  } else if (state.isName() && state.getName() != "/Off" && state.getName().size() > 1) {
    on = state.getName().substr(1);
  }
  // ZapfDingbats "4" is a check mark, "l" a filled circle; /MK /CA may choose another.
  std::string glyph = field.IsRadioButton() ? "l" : "4";
  QPDFObjectHandle mk = widget.getKey("/MK");
  // A caption replaces the mark when it is exactly one byte, that is, one ZapfDingbats character.
  if (mk.isDictionary() && mk.getKey("/CA").isString() && mk.getKey("/CA").getStringValue().size() == 1) {
    glyph = mk.getKey("/CA").getStringValue();
  }
  QPDFObjectHandle widget_da = widget.getKey("/DA");
  DefaultAppearance da =
      ParseDefaultAppearance(widget_da.isString() ? widget_da.getStringValue() : field.DefaultAppearance());
  // Without a /DA size the mark takes 80% of the shorter side. A 20 by 10 box gives 8, which
  // places the mark at x = 6.96 and y = 2.2.
  double size = da.size > 0 ? da.size : std::min(box.w, box.h) * 0.8;
  // ZapfDingbats marks are about 0.76 em wide and 0.7 em high.
  double x = (box.w - 0.76 * size) / 2;
  double y = (box.h - 0.7 * size) / 2;

  Appearance mark;
  mark.BBox = {0, 0, box.w, box.h};
  mark.Matrix = box.matrix;
  mark.Resources = FontResources("ZaDb", StandardFontDict("ZapfDingbats", false));
  mark.Content = fmt::format("q\nBT\n{}\n/ZaDb {} Tf\n{} {} Td\n{} Tj\nET\nQ\n", da.color, FormatNumber(size),
                             FormatNumber(x), FormatNumber(y), LiteralString(glyph));
  // The off state has a box but no content, so it draws nothing. Its box and matrix are copied
  // before `mark` is moved into the dictionary.
  Appearance off;
  off.BBox = mark.BBox;
  off.Matrix = mark.Matrix;
  AppearanceDict dict;
  dict.States.emplace(on, std::move(mark));
  dict.States.emplace("Off", std::move(off));
  return dict;
}

}  // namespace

std::string OptionLabel(QPDFObjectHandle options, const std::string& value) {
  if (!options.isArray()) return value;
  for (QPDFObjectHandle entry : options.aitems()) {
    // An entry that is a plain string has no separate label, so its value falls through to the
    // return at the end.
    if (!entry.isArray() || entry.getArrayNItems() != 2) continue;
    QPDFObjectHandle exported = entry.getArrayItem(0);
    QPDFObjectHandle label = entry.getArrayItem(1);
    if (exported.isString() && label.isString() && exported.getUTF8Value() == value) {
      return label.getUTF8Value();
    }
  }
  return value;
}

std::string choiceLabel(QPDFObjectHandle options, const std::string& value) {
  // Catching here, for one value, lets selectedChoiceText keep the other labels when a lookup
  // fails.
  try {
    return OptionLabel(options, value);
  } catch (const std::exception&) {
    return value;
  }
}

std::string selectedChoiceText(const Field& field) try {
  QPDFObjectHandle v = field.Value();
  QPDFObjectHandle options = field.Options();
  if (v.isString()) return choiceLabel(options, v.getUTF8Value());
  if (!v.isArray()) return {};
  std::string text;
  bool first = true;
  for (QPDFObjectHandle item : v.aitems()) {
    // Items that aren't strings are skipped before the separator is written, so they leave no
    // stray comma.
    if (!item.isString()) continue;
    if (!first) text += ", ";
    first = false;
    text += choiceLabel(options, item.getUTF8Value());
  }
  return text;
} catch (const std::exception&) {
  return {};
}

std::optional<AppearanceDict> buildChoiceValueAppearance(const Field& field, QPDFObjectHandle widget) {
  try {
    std::string text = selectedChoiceText(field);
    if (text.empty()) return std::nullopt;
    auto rect = ReadRectangle(widget.getKey("/Rect"));
    if (!rect) return std::nullopt;
    const double width = std::fabs((*rect)[2] - (*rect)[0]);
    const double height = std::fabs((*rect)[3] - (*rect)[1]);
    if (width == 0 || height == 0 || !std::isfinite(width) || !std::isfinite(height)) {
      return std::nullopt;
    }
    // The size is 60% of the height, at most 12, and the baseline is at least 2 above the bottom.
    // A height of 15 gives size 9 and baseline 3; a height of 4 gives 2.4 and 2.
    const double size = std::min(0.6 * height, 12.0);
    const double baseline = std::max(0.5 * (height - size), 2.0);

    Appearance appearance;
    appearance.BBox = {0, 0, width, height};
    appearance.Resources = FontResources("ZVHelv", StandardFontDict("Helvetica", true));
    appearance.Content = fmt::format("q\nBT\n0 g\n/ZVHelv {} Tf\n2 {} Td\n{} Tj\nET\nQ\n", FormatNumber(size),
                                     FormatNumber(baseline), LiteralString(EncodeWinAnsi(text)));
    return AppearanceDict{std::move(appearance), {}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<std::optional<AppearanceDict>> FieldAppearance::GenerateAppearanceDict(const Form& /*form*/, const Field& field,
                                                                              QPDFObjectHandle widget) {
  try {
    auto box = LayoutBox(widget);
    if (!box) return std::nullopt;
    std::optional<AppearanceDict> existing = ExistingAppearance(widget);
    // The early return must come before the type checks, since text fields and combo boxes below
    // are drawn anew regardless of what exists.
    if (existing && OnlyIfMissing && !(field.IsText() && RegenerateTextFields)) return existing;

    if (field.IsText()) {
      return AppearanceDict{TextAppearance(field, widget, *box, field.ValueText(), style_), {}};
    }
    if (field.IsComboBox()) {
      QPDFObjectHandle value = field.Value();
      if (value.isString()) {
        std::string label = OptionLabel(field.Options(), value.getUTF8Value());
        return AppearanceDict{TextAppearance(field, widget, *box, label, style_), {}};
      }
      // A combo box whose value isn't a string keeps what it has, which may be no appearance at
      // all.
      return existing;
    }
    if ((field.IsCheckBox() || field.IsRadioButton()) && !existing) {
      return ButtonAppearance(field, widget, *box);
    }
    return existing;
  } catch (const std::exception& e) {
    return Fail(fmt::format("field appearance of {}: {}", field.FullName(), e.what()));
  }
}

}  // namespace norvanta::pdf::form
