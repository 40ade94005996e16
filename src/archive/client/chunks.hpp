#pragma once
// The chunk form of a stored document: records back to back, each
//
//   offset 0  3 bytes       magic "NVT"
//   offset 3  1 byte        version, signed; only 1 exists
//   offset 4  4 bytes       length, signed big-endian
//   offset 8  length bytes  data: one separately encrypted piece
//
// The store answers with this form when a document was uploaded in pieces (a first upload and
// its appended versions). The client only reads it.
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::archive::client {

inline constexpr std::string_view kChunkMagic = "NVT";

// The data of every record in order, where it lies in `data`; an empty input gives no chunks.
// Every failure is an Error "da_packet_decoding_failed". A length is checked against the bytes
// that remain.
Result<std::vector<std::string_view>> DecodeChunks(const Context& ctx, std::string_view data);

}  // namespace norvanta::archive::client
