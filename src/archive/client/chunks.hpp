#pragma once
// The chunk form of a stored document: records back to back, each
//
//   offset 0  3 bytes       magic "NVT"
//   offset 3  1 byte        version, signed; only 1 exists
//   offset 4  4 bytes       length, signed big-endian
//   offset 8  length bytes  data: one separately encrypted piece
//
// The store answers with this form when a document was uploaded in pieces (a first upload and
// its appended versions). The client only reads it. Every failure of reading it is an Error
// "da_packet_decoding_failed".
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::archive::client {

inline constexpr std::string_view kChunkMagic = "NVT";

// Reads the chunk form as it arrives, in pieces of any size, and hands each record on as it
// comes: `begin` with the record's length, `data` for each part of its data as it arrives (never
// for an empty record), `end` once it is whole. A length is checked against the format, never
// trusted for an allocation. The first failure, its own or a handler's, ends the reading.
class ChunkReader {
 public:
  struct Records {
    std::function<Status(std::size_t length)> begin;
    std::function<Status(std::string_view data)> data;
    std::function<Status()> end;
  };

  ChunkReader(Context ctx, Records records);
  Status Write(std::string_view bytes);
  // The end of the input: fails unless it ended after a whole record (or before any).
  Status Finish();

 private:
  Status HeaderByte(char byte);

  Context ctx_;
  Records records_;
  std::array<char, 8> header_{};
  std::size_t header_size_ = 0;  // bytes of the current record's header arrived so far
  std::size_t length_ = 0;       // the current record's data length, once its header is whole
  std::size_t left_ = 0;         // its data bytes still to come
  std::size_t count_ = 0;        // records read whole
};

// The data of every record in order, where it lies in `data`; an empty input gives no chunks.
Result<std::vector<std::string_view>> DecodeChunks(const Context& ctx, std::string_view data);

}  // namespace norvanta::archive::client
