#include "pdf/syntax/content_stream.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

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
        if (current.op == "BI") NV_TRY_STATUS(InlineImage(current));
        current.length = static_cast<size_t>(input_->tell()) - current.offset;
        ops.push_back(std::move(current));
        current = Operation{};
        has_start = false;
        continue;
      }
      auto operand = Object(token, start);
      if (!operand) return Fail(operand.error());
      current.operands.push_back(*operand);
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
      auto value = Object(t, start);
      if (!value) return Fail(value.error());
      op.operands.push_back(*value);
    }
    char blank = 0;
    input_->read(&blank, 1);  // the single white-space character that ends "ID"
    tokenizer_.expectInlineImage(input_);
    auto [data, start] = Next();
    if (data.getType() != QPDFTokenizer::tt_inline_image) {
      return Fail(Bad("inline image without EI", start));
    }
    op.inline_data = data.getValue();
    // The white-space character before EI separates it from the data (qpdf counts it in).
    if (!op.inline_data.empty() && IsSeparator(op.inline_data.back())) op.inline_data.pop_back();
    auto [ei, ei_start] = Next();
    if (!ei.isWord("EI")) return Fail(Bad("inline image without EI", ei_start));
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

}  // namespace

Result<std::vector<Operation>> ParseContent(std::string_view content) {
  try {
    return Parser(content).Run();
  } catch (const std::exception& e) {
    return Fail(fmt::format("content stream: {}", e.what()));
  }
}

std::string WriteContent(const std::vector<Operation>& ops) {
  std::string out;
  for (const Operation& op : ops) {
    const bool image = op.op == "BI";
    if (image) out += "BI ";
    for (const QPDFObjectHandle& operand : op.operands) {
      WriteOperand(out, operand);
      out += ' ';
    }
    if (image) {
      // One blank after ID and one white-space character before EI: the parser takes both for
      // separators, not for data, and readers need EI set off from the data.
      out += "ID ";
      out += op.inline_data;
      // Data that ends in "EI" was read up to an EI glued to it; a white-space character after
      // it would make that inner EI the end of the data, so the closing EI stays glued.
      if (!op.inline_data.ends_with("EI")) out += '\n';
      out += "EI";
    } else {
      out += op.op;
    }
    out += '\n';
  }
  return out;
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
