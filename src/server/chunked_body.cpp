/*
 * Decodes chunked framing as a state machine driven by whole lines. Feed hands each line to the
 * current state: a size line leads to data, or to the trailer when the size is 0. Feed stops while
 * data is due, and the caller must report what it read through TookData before further framing is
 * taken. A failure is final, since no method leaves that state.
 */
#include "server/chunked_body.hpp"

#include <limits>
#include <utility>

namespace norvanta::server {

namespace {

constexpr std::uint64_t kMaxChunkSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case to lower, so 'A' (0x41) is tested as 'a' (0x61).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void ChunkedDecoder::TookData(std::uint64_t n) {
  if (state_ != State::Data) return;
  // Clamped, because a larger n would wrap the unsigned count instead of ending the chunk.
  data_left_ -= n < data_left_ ? n : data_left_;
  if (data_left_ == 0) state_ = State::DataEnd;
}

bool ChunkedDecoder::Fail(int status, std::string reason) {
  state_ = State::Failed;
  status_ = status;
  reason_ = std::move(reason);
  return false;
}

bool ChunkedDecoder::TakeLine(std::string_view in, std::string_view& line, std::size_t& used) {
  const int over_status = state_ == State::Trailer ? 431 : 400;
  // Only as far as a line may reach: a long run without a line end is refused as it arrives.
  const std::string_view window = in.substr(0, limits_.MaxLine + 2);
  // The window holds the longest line and its CR LF: 4098 bytes for a MaxLine of 4096. Without an
  // LF, 4097 bytes may still be a full line and its CR, but 4098 cannot.
  const std::size_t end = window.find('\n');
  if (end == std::string_view::npos) {
    // A line's end must come within its bound; a lone CR at the very end may still be followed
    // by its LF.
    if (window.size() > limits_.MaxLine + 1) return Fail(over_status, "a chunk line over its limit");
    // An unfinished line is checked as well, so a forbidden byte is refused without waiting for
    // the line's end.
    for (std::size_t i = 0; i < window.size(); ++i) {
      const auto c = static_cast<unsigned char>(window[i]);
      if (c == '\r' && i + 1 < window.size()) return Fail(400, "a CR without LF in the chunk framing");
      if (c != '\r' && c != '\t' && (c < 0x20 || c == 0x7f))
        return Fail(400, "a control character in the chunk framing");
    }
    return false;
  }
  // The test for 0 comes first, since in[end - 1] would otherwise index before the start.
  if (end == 0 || in[end - 1] != '\r') return Fail(400, "a bare LF in the chunk framing");
  line = in.substr(0, end - 1);
  if (line.size() > limits_.MaxLine) return Fail(over_status, "a chunk line over its limit");
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') return Fail(400, "a CR without LF in the chunk framing");
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return Fail(400, "a control character in the chunk framing");
  }
  used = end + 1;
  return true;
}

bool ChunkedDecoder::SizeLine(std::string_view line) {
  std::uint64_t size = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const int digit = HexDigit(line[i]);
    if (digit < 0) break;
    // Tested before the shift, so that no bits are lost: 7fffffffffffffff passes, while
    // 8000000000000000 is refused at its last digit.
    if (size > (kMaxChunkSize >> 4)) return Fail(400, "a chunk size past 63 bits");
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  if (i == 0) return Fail(400, "a chunk line without a size");
  std::string_view rest = line.substr(i);
  if (!rest.empty()) {
    // chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS value ] ): extensions are read past, not
    // interpreted, and count toward the metadata bound.
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos || rest[first] != ';') return Fail(400, "a chunk size followed by other text");
    metadata_ += rest.size();
    if (metadata_ > limits_.MaxMetadata) return Fail(400, "chunk extensions over their limit");
  }
  if (size == 0) {
    state_ = State::Trailer;
  } else {
    state_ = State::Data;
    data_left_ = size;
  }
  return true;
}

bool ChunkedDecoder::TrailerLine(std::string_view line) {
  if (line.empty()) {
    state_ = State::Done;
    return true;
  }
  // The 2 counts the line's CR LF; the sum continues from the chunk extensions seen earlier.
  metadata_ += line.size() + 2;
  if (metadata_ > limits_.MaxMetadata) return Fail(431, "a trailer section over its limit");
  // Counts first, then compares: with a limit of 64, the 65th field fails.
  if (++trailer_fields_ > limits_.MaxTrailerFields) return Fail(431, "too many trailer fields");
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return Fail(400, "a trailer line without a field name");
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsTokenChar(static_cast<unsigned char>(line[i]))) return Fail(400, "a trailer field name that is not a token");
  }
  return true;
}

// For "5\r\nhello\r\n0\r\n\r\n" the first call consumes 3 bytes and leaves 5 data bytes due. After
// TookData(5), a call on the rest consumes 7 and reaches Done.
std::size_t ChunkedDecoder::Feed(std::string_view in) {
  std::size_t consumed = 0;
  while (state_ == State::SizeLine || state_ == State::DataEnd || state_ == State::Trailer) {
    std::string_view line;
    std::size_t used = 0;
    // False means either too few bytes or a failure; in both cases the line stays unconsumed, and
    // Failed() tells them apart.
    if (!TakeLine(in.substr(consumed), line, used)) break;
    consumed += used;
    switch (state_) {
      case State::SizeLine:
        // The result can be ignored because a failure changes the state, which ends the loop.
        SizeLine(line);
        break;
      case State::DataEnd:
        if (!line.empty()) {
          Fail(400, "chunk data longer than its size");
        } else {
          state_ = State::SizeLine;
        }
        break;
      case State::Trailer:
        TrailerLine(line);
        break;
      default:
        break;
    }
  }
  return consumed;
}

}  // namespace norvanta::server
