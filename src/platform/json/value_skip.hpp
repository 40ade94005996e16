#pragma once
// Passing over a JSON value quickly: a member that no reader reads is only checked, not
// tokenized value by value. The check is strict and plain: it accepts only what the parser
// accepts the same way (no \u escapes, no exponents, integer parts of 300 digits at most, well-
// formed UTF-8, no control characters, nesting within its bound), and gives up on anything else,
// which the parser then reads itself, failing as it does.
#include <cstddef>

namespace norvanta::json {

// The end of the JSON value that starts at `p` (no white space before it), when the value is
// well-formed, nests no deeper than `depth_left` and is followed by white space, ',', '}', ']' or
// the end of the text; null otherwise.
const char* EndOfPlainValue(const char* p, const char* end, int depth_left);

// The value of the member whose name ends just before `p` (white space, ':', white space, then
// the value): where it starts and ends, when it is plain as EndOfPlainValue wants it.
bool PlainMemberValue(const char* p, const char* end, int depth_left, const char*& value, const char*& value_end);

}  // namespace norvanta::json
