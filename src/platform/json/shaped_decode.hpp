#pragma once
// Decoding a text into the shape its reader uses (shape.hpp), once and from its bytes as they
// lie: nlohmann's SAX parser reads the text, and only what the shape keeps is built; a member no
// reader reads is skipped as it passes and never held. The whole text is still checked as JSON,
// so a syntax error anywhere fails as it would in a whole parse.
//
// What decoding holds (the values kept, and the records read from them) is counted against a
// request's room for documents when one is given (memory/byte_budget.hpp), before it is held; the
// room's refusal ends the decoding.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/shape.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {
class ByteAllowance;
}  // namespace norvanta::memory

namespace norvanta::json {

// How much of the text the value is.
enum class Extent : unsigned char {
  kFirstValue,  // the first value; whatever follows it is ignored
  kWholeText,   // exactly one value, with white space around it at most
};

// Fails with the parser's complaint in the program's words ("invalid JSON: syntax error at byte
// ..."), with "invalid JSON: exceeded max depth" for values nested deeper than kMaxNesting, for
// a text of white space alone with "EOF" (first value) or "unexpected end of JSON input" (whole
// text), and with the room's refusal.
Result<nlohmann::ordered_json> DecodeShaped(std::string_view text, const Shape& shape, Extent extent,
                                            memory::ByteAllowance* room = nullptr);

// As DecodeShaped for a list: when the top value is an array, each item goes to `item` as soon
// as it is read and is let go after, so the list's JSON is never held whole; the array returned
// is then empty. A top value of another kind is returned as its shape keeps it.
Result<nlohmann::ordered_json> DecodeShapedItems(std::string_view text, const Shape& list, Extent extent,
                                                 memory::ByteAllowance* room,
                                                 const std::function<void(const nlohmann::ordered_json&)>& item);

}  // namespace norvanta::json
