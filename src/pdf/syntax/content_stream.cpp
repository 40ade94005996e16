#include "pdf/syntax/content_stream.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include "pdf/syntax/lexical.hpp"
#include "pdf/syntax/name_text.hpp"

namespace norvanta::pdf::syntax {

namespace {

using Token = QPDFTokenizer::Token;

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Arrays and dictionaries nest far less deeply in real content; deeper nesting is refused
// rather than followed down the stack.
constexpr int kMaxNesting = 256;

class Parser {
 public:
  explicit Parser(std::string_view content)
      : input_(std::make_shared<BufferInputSource>("content", std::string(content))) {
    tokenizer_.allowEOF();
  }

  Result<std::vector<Operation>> Run() {
    std::vector<Operation> ops;
    Operation current;
    bool has_start = false;
    for (;;) {
      auto [token, start] = Next();
      if (token.getType() == QPDFTokenizer::tt_eof) break;
      if (!has_start) {
        current.offset = start;
        has_start = true;
      }
      if (token.getType() == QPDFTokenizer::tt_word) {
        current.op = token.getValue();
        if (current.op == "BI") NV_TRY(InlineImage(current));
        current.length = static_cast<size_t>(input_->tell()) - current.offset;
        ops.push_back(std::move(current));
        current = Operation{};
        has_start = false;
        continue;
      }
      auto operand = NV_TRY(Object(token, start));
      current.operands.push_back(operand);
    }
    if (has_start) {
      return Fail(fmt::format("content stream: operands without an operator at offset {}", current.offset));
    }
    return ops;
  }

 private:
  std::pair<Token, size_t> Next() {
    Token t = tokenizer_.readToken(input_, "content", /*allow_bad=*/true);
    return {t, static_cast<size_t>(input_->getLastOffset())};
  }

  static Err Bad(std::string_view what, size_t at) {
    return Err::New(fmt::format("content stream: {} at offset {}", what, at));
  }

  Result<QPDFObjectHandle> Object(const Token& t, size_t at, int depth = 0) {
    if (depth > kMaxNesting) return Fail(Bad("arrays or dictionaries nested too deeply", at));
    switch (t.getType()) {
      case QPDFTokenizer::tt_integer:
        return QPDFObjectHandle::newInteger(QUtil::string_to_ll(t.getValue().c_str()));
      case QPDFTokenizer::tt_real:
        return QPDFObjectHandle::newReal(t.getValue());
      case QPDFTokenizer::tt_name:
        return QPDFObjectHandle::newName(t.getValue());
      case QPDFTokenizer::tt_string:
        return QPDFObjectHandle::newString(t.getValue());
      case QPDFTokenizer::tt_bool:
        return QPDFObjectHandle::newBool(t.getValue() == "true");
      case QPDFTokenizer::tt_null:
        return QPDFObjectHandle::newNull();
      case QPDFTokenizer::tt_array_open: {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (;;) {
          auto [item, start] = Next();
          if (item.getType() == QPDFTokenizer::tt_array_close) return array;
          if (item.getType() == QPDFTokenizer::tt_eof) return Fail(Bad("unterminated array", at));
          auto value = Object(item, start, depth + 1);
          if (!value) return value;
          array.appendItem(*value);
        }
      }
      case QPDFTokenizer::tt_dict_open: {
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        for (;;) {
          auto [key, start] = Next();
          if (key.getType() == QPDFTokenizer::tt_dict_close) return dict;
          if (key.getType() == QPDFTokenizer::tt_eof) {
            return Fail(Bad("unterminated dictionary", at));
          }
          if (key.getType() != QPDFTokenizer::tt_name) {
            return Fail(Bad("dictionary key is not a name", start));
          }
          auto [item, item_start] = Next();
          if (item.getType() == QPDFTokenizer::tt_dict_close || item.getType() == QPDFTokenizer::tt_eof) {
            return Fail(Bad("dictionary key without a value", start));
          }
          auto value = Object(item, item_start, depth + 1);
          if (!value) return value;
          dict.replaceKey(key.getValue(), *value);
        }
      }
      case QPDFTokenizer::tt_bad:
        return Fail(Bad(t.getErrorMessage().empty() ? "bad token" : t.getErrorMessage(), at));
      default:
        return Fail(Bad(fmt::format("unexpected {}", t.getRawValue()), at));
    }
  }

  // After "BI": the dictionary's keys and values up to "ID", then the data up to "EI".
  Status InlineImage(Operation& op) {
    for (;;) {
      auto [t, start] = Next();
      if (t.getType() == QPDFTokenizer::tt_eof) return Fail(Bad("unterminated inline image", start));
      if (t.getType() == QPDFTokenizer::tt_word) {
        if (t.getValue() != "ID") return Fail(Bad("operator inside inline image dictionary", start));
        break;
      }
      auto value = NV_TRY(Object(t, start));
      op.operands.push_back(value);
    }
    // The single character that ends "ID": white space, or a delimiter in careless content.
    input_->read(&op.id_end, 1);
    tokenizer_.expectInlineImage(input_);
    auto [data, start] = Next();
    if (data.getType() != QPDFTokenizer::tt_inline_image) {
      return Fail(Bad("inline image without EI", start));
    }
    op.inline_data = data.getValue();
    // The white-space character before EI separates it from the data (qpdf counts it in).
    op.ei_before = 0;
    if (!op.inline_data.empty() && IsSeparator(op.inline_data.back())) {
      op.ei_before = op.inline_data.back();
      op.inline_data.pop_back();
    }
    auto [ei, ei_start] = Next();
    if (!ei.isWord("EI")) return Fail(Bad("inline image without EI", ei_start));
    char after = 0;
    op.ei_after = input_->read(&after, 1) == 1 && IsSeparator(after) ? after : 0;
    input_->seek(ei_start + 2, SEEK_SET);
    return {};
  }

  std::shared_ptr<InputSource> input_;
  QPDFTokenizer tokenizer_;
};

// Writes a direct operand. Names go through NameText (qpdf's unparsed form can give another
// name); everything else is qpdf's own unparsed form.
void WriteOperand(std::string& out, QPDFObjectHandle value) {
  switch (value.getTypeCode()) {
    case ::ot_name:
      out += NameText(value.getName());
      return;
    case ::ot_array: {
      out += '[';
      bool first = true;
      for (const QPDFObjectHandle& item : value.aitems()) {
        if (!first) out += ' ';
        first = false;
        WriteOperand(out, item);
      }
      out += ']';
      return;
    }
    case ::ot_dictionary:
      out += "<<";
      for (const auto& [key, item] : value.ditems()) {
        out += ' ';
        out += NameText(key);
        out += ' ';
        WriteOperand(out, item);
      }
      out += " >>";
      return;
    default:
      out += value.unparse();
      return;
  }
}

// How an inline image's "EI" is set off: the character before it (0: glued to the data) and
// the one after it.
struct EiLayout {
  char before;
  char after;
};
// The first of each list is how images are written; the others are tried when a re-parse ends
// an image elsewhere. Data that ends in "EI" was mostly read up to an EI glued to it (white
// space would make that inner EI the end); other data gets white space before its EI, as
// readers other than qpdf want, and a glued EI only as a last resort.
constexpr EiLayout kPlainLayouts[] = {{'\n', '\n'}, {' ', '\n'}, {'\n', ' '}, {' ', ' '}, {0, '\n'}, {0, ' '}};
constexpr EiLayout kEndsInEiLayouts[] = {{0, '\n'}, {0, ' '}, {'\n', '\n'}, {' ', '\n'}, {'\n', ' '}, {' ', ' '}};
// Layout 0 is the image's own with EI set off, layout 1 its own exactly as parsed, then the
// lists.
constexpr size_t kOwnLayout = 0;
constexpr size_t kSourceLayout = 1;
constexpr size_t kListedLayouts = 2;
constexpr size_t kLayoutCount = std::size(kPlainLayouts) + kListedLayouts;
static_assert(std::size(kEndsInEiLayouts) == std::size(kPlainLayouts));
// At most this many other layouts are written and parsed again for one content stream.
constexpr int kLayoutBudget = 64;

// The own layout is the parsed content's, except that an EI glued to data that doesn't end in
// "EI" is set off; the source layout keeps that glue too. Where nothing followed EI (a
// delimiter or NUL did) a newline does.
EiLayout LayoutOf(const Operation& op, size_t index) {
  const char after = op.ei_after == 0 ? '\n' : op.ei_after;
  if (index == kOwnLayout) {
    const bool glue = op.ei_before == 0 && op.inline_data.ends_with("EI");
    return EiLayout{op.ei_before != 0 || glue ? op.ei_before : '\n', after};
  }
  if (index == kSourceLayout) return EiLayout{op.ei_before, after};
  const size_t listed = index - kListedLayouts;
  return op.inline_data.ends_with("EI") ? kEndsInEiLayouts[listed] : kPlainLayouts[listed];
}

// Whether `layout` writes the image's data back whole: the parser takes one white-space
// character before a glued EI for a separator, not for data.
bool Fits(const Operation& op, EiLayout layout) {
  return layout.before != 0 || op.inline_data.empty() || !IsSeparator(op.inline_data.back());
}

std::string Render(const std::vector<Operation>& ops, const std::vector<size_t>& layouts) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    const bool image = op.op == "BI";
    if (image) out += "BI ";
    for (const QPDFObjectHandle& operand : op.operands) {
      WriteOperand(out, operand);
      out += ' ';
    }
    if (!image) {
      out += op.op;
      out += '\n';
      continue;
    }
    // One character after ID, which the parser takes for a separator, not for data: the
    // parsed content's own (it decides how the data is tokenized when qpdf looks for the end
    // of an earlier image), else a blank.
    out += "ID";
    out += EndsWord(op.id_end) ? op.id_end : ' ';
    out += op.inline_data;
    const EiLayout layout = LayoutOf(op, layouts[i]);
    if (layout.before != 0) out += layout.before;
    out += "EI";
    out += layout.after;
  }
  return out;
}

// The index of the first operation of `b` that differs from `a`'s (a.size() when none does).
size_t FirstDifference(const std::vector<Operation>& a, const std::vector<Operation>& b) {
  auto operands = [](const Operation& op) {
    std::string out;
    for (const QPDFObjectHandle& operand : op.operands) {
      WriteOperand(out, operand);
      out += ' ';
    }
    return out;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (i >= b.size() || a[i].op != b[i].op || a[i].inline_data != b[i].inline_data ||
        operands(a[i]) != operands(b[i])) {
      return i;
    }
  }
  return b.size() == a.size() ? a.size() : a.size() - 1;
}

}  // namespace

Result<std::vector<Operation>> ParseContent(std::string_view content) {
  try {
    return Parser(content).Run();
  } catch (const std::exception& e) {
    return Fail(fmt::format("content stream: {}", e.what()));
  }
}

Result<std::string> WriteContent(const std::vector<Operation>& ops) {
  // Every image in its own layout (EI set off), else every image exactly as parsed, else the
  // first of the lists that fits.
  std::vector<size_t> layouts(ops.size());
  auto all_layouts = [&](size_t index) {
    for (size_t i = 0; i < ops.size(); ++i) {
      layouts[i] = Fits(ops[i], LayoutOf(ops[i], index)) ? index : kListedLayouts;
    }
  };
  all_layouts(kOwnLayout);
  std::string out = Render(ops, layouts);
  if (std::none_of(ops.begin(), ops.end(), [](const Operation& op) { return op.op == "BI"; })) return out;

  // Where an inline image ends is found by looking at what follows each "EI" candidate, in the
  // data and after it, so laying the content out anew can move it. The written content is
  // parsed again; when an image comes back different, the layout of every image as parsed is
  // tried, then other layouts of it and of the images after it (whose EI its search can reach)
  // until the first difference moves on. Content that comes back different is never returned.
  auto first_difference = [&](const std::string& written) -> size_t {
    auto again = ParseContent(written);
    return again ? FirstDifference(ops, *again) : 0;
  };
  size_t differs = first_difference(out);
  if (differs == ops.size()) return out;
  all_layouts(kSourceLayout);
  if (std::string source = Render(ops, layouts); first_difference(source) == ops.size()) return source;
  all_layouts(kOwnLayout);
  int budget = kLayoutBudget;
  while (differs < ops.size() && budget > 0) {
    size_t image = differs + 1;
    while (image > 0 && ops[image - 1].op != "BI") --image;
    if (image == 0) break;
    bool moved_on = false;
    for (size_t j = image - 1; j < ops.size() && !moved_on && budget > 0; ++j) {
      if (ops[j].op != "BI") continue;
      const size_t kept = layouts[j];
      for (size_t layout = 0; layout < kLayoutCount && budget > 0; ++layout) {
        if (layout == kept || !Fits(ops[j], LayoutOf(ops[j], layout))) continue;
        --budget;
        layouts[j] = layout;
        std::string candidate = Render(ops, layouts);
        if (const size_t d = first_difference(candidate); d > differs) {
          out = std::move(candidate);
          differs = d;
          moved_on = true;
          break;
        }
      }
      if (!moved_on) layouts[j] = kept;
    }
    if (!moved_on) break;
  }
  if (differs == ops.size()) return out;
  return Fail(fmt::format(
      "content stream: operation {} ({}) can't be written so that the content reads back the same: an inline "
      "image's end moves",
      differs + 1, ops[std::min(differs, ops.size() - 1)].op));
}

Result<std::string> PageContent(QPDFObjectHandle page) {
  try {
    std::string out;
    Pl_String sink("page content", nullptr, out);
    QPDFPageObjectHelper(page).pipeContents(&sink);
    return out;
  } catch (const std::exception& e) {
    return Fail(fmt::format("read page content: {}", e.what()));
  }
}

}  // namespace norvanta::pdf::syntax
