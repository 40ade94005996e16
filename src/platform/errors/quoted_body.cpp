#include "platform/errors/quoted_body.hpp"

#include <fmt/format.h>

namespace norvanta::errors {

namespace {
bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string QuotedBody(std::string_view body) {
  if (body.size() <= kQuotedBodyBytes) return std::string(body);
  std::size_t cut = kQuotedBodyBytes;
  // A UTF-8 character is at most four bytes: its start is at most three bytes back.
  for (int back = 0; back < 3 && ContinuationByte(body[cut]); ++back) --cut;
  if (ContinuationByte(body[cut])) cut = kQuotedBodyBytes;  // no character to keep whole
  return fmt::format("{}... ({} more bytes)", body.substr(0, cut), body.size() - cut);
}

}  // namespace norvanta::errors
