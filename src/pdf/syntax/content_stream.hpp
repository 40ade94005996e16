#pragma once
// Content streams as a list of operations: each operation is its operands (qpdf objects, all
// direct) followed by its operator, with the byte range it came from in the parsed content.
//
// Parsing runs qpdf's tokenizer over decoded content. An inline image stays one operation:
// operator "BI", its dictionary's keys and values as operands, and its data bytes: everything
// between the white-space character that ends "ID" and the one before "EI" (when "EI" follows
// the data directly, everything up to it). Bad tokens, unbalanced arrays or dictionaries, arrays and
// dictionaries nested more than 256 deep and operands left without an operator at the end fail
// with an error that names the offset.
//
// Writing gives one operation per line, operands in qpdf's own unparsed form (numbers keep
// their text, strings may switch between literal and hex form) except names (see
// name_text.hpp), and inline image data between "ID " and a newline before "EI" (directly
// before "EI" when the data itself ends in "EI"), so parse(write(ops)) == ops. Where an image
// ends depends on what follows its "EI" candidates, so the writer parses what it wrote and,
// for an image that would end elsewhere, tries every image's EI exactly as parsed, then other
// white space around its EI (gluing EI to the data as a last resort). Content for which no
// layout reads back the same is refused with an error, never written otherwise.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

struct Operation {
  std::vector<QPDFObjectHandle> operands;
  std::string op;           // "Tj", "cm", ...; "BI" for an inline image
  std::string inline_data;  // "BI" only: the image data between "ID " and "EI"
  // "BI" only: the white-space characters before "EI" (0: EI follows the data directly) and
  // after it in the parsed content (0: none). The writer sets EI off the same way first.
  char ei_before = '\n';
  char ei_after = '\n';
  // "BI" only: the character that ends "ID" (not part of the data), as parsed.
  char id_end = ' ';
  size_t offset = 0;  // start in the parsed content (first operand, else the operator)
  size_t length = 0;  // through the end of the operator ("EI" for an inline image)
};

Result<std::vector<Operation>> ParseContent(std::string_view content);

Result<std::string> WriteContent(const std::vector<Operation>& ops);

// The page's content: its content streams decoded and joined as qpdf joins them (a newline
// between two streams).
Result<std::string> PageContent(QPDFObjectHandle page);

}  // namespace norvanta::pdf::syntax
