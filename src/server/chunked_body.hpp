#pragma once
// The framing of a chunked request body (RFC 9112 section 7.1), read incrementally: the size
// lines, the line end after each chunk's data and the trailer section. The data itself is not
// copied through here: the reader learns how many data bytes the current chunk still has and
// reads them straight into the document's buffer.
//
// Everything a caller sends besides data has a small fixed bound: a size line, the chunk
// extensions and the trailer section together, the number of trailer fields. Trailer fields are
// checked and dropped, never merged into the request's header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace norvanta::server {

struct ChunkLimits {
  std::size_t MaxLine = 4 * 1024;      // one size line or trailer line, without its line end
  std::size_t MaxMetadata = 8 * 1024;  // extensions and trailer lines of the whole body
  std::size_t MaxTrailerFields = 64;
};

class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(ChunkLimits limits = {}) : limits_(limits) {}

  // Data bytes of the current chunk still to come; 0 while framing is due.
  std::uint64_t DataLeft() const { return state_ == State::Data ? data_left_ : 0; }
  // Marks `n` (at most DataLeft()) data bytes as read.
  void TookData(std::uint64_t n);
  bool Done() const { return state_ == State::Done; }
  bool Failed() const { return state_ == State::Failed; }

  // Reads framing from the start of `in` (the bytes received and not yet consumed) and returns
  // how many bytes of it were consumed: whole lines only, up to the start of the next chunk's
  // data or past the body's end. 0 with neither data due nor Done means more bytes are needed.
  // After a failure, Status() and Reason() tell the answer.
  std::size_t Feed(std::string_view in);

  // The status to answer a failure with (400, or 431 for a trailer section over its bounds).
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }

 private:
  enum class State { SizeLine, DataEnd, Trailer, Data, Done, Failed };

  // Consumes one complete line; false when `in` holds none yet (or on failure).
  bool TakeLine(std::string_view in, std::string_view& line, std::size_t& used);
  bool SizeLine(std::string_view line);
  bool TrailerLine(std::string_view line);
  bool Fail(int status, std::string reason);

  ChunkLimits limits_;
  State state_ = State::SizeLine;
  std::uint64_t data_left_ = 0;
  std::size_t metadata_ = 0;
  std::size_t trailer_fields_ = 0;
  int status_ = 400;
  std::string reason_;
};

}  // namespace norvanta::server
