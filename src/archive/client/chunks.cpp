#include "archive/client/chunks.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "archive/error.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

constexpr std::size_t kVersionSize = 1;
constexpr std::size_t kLengthSize = 4;
constexpr std::int8_t kChunkVersion = 1;

// The cause of a read that found fewer bytes than it needed: none at all, or some.
Err ShortRead(std::size_t left) { return Err::New(left == 0 ? "EOF" : "unexpected EOF"); }

Err DecodingError(const Context& ctx, std::string message, Err cause = {}) {
  return NewError(ctx, errors::codes::kDaPacketDecodingFailed, std::move(message), std::move(cause));
}

}  // namespace

Result<std::vector<std::string_view>> DecodeChunks(const Context& ctx, std::string_view data) {
  std::vector<std::string_view> chunks;
  std::string_view rest = data;
  while (true) {
    logs::Debug(ctx, "Decoding pdf chunk");
    if (rest.empty()) break;
    if (rest.size() < kChunkMagic.size()) {
      return Fail(DecodingError(ctx, "Unable to read magic bytes", ShortRead(rest.size())));
    }
    if (rest.substr(0, kChunkMagic.size()) != kChunkMagic) {
      return Fail(DecodingError(ctx, "Unexpected magic bytes: " + std::string(rest.substr(0, kChunkMagic.size()))));
    }
    rest.remove_prefix(kChunkMagic.size());

    if (rest.size() < kVersionSize) return Fail(DecodingError(ctx, "Unable to read version", ShortRead(rest.size())));
    const auto version = static_cast<std::int8_t>(static_cast<std::uint8_t>(rest[0]));
    rest.remove_prefix(kVersionSize);
    if (version != kChunkVersion) {
      return Fail(DecodingError(ctx, fmt::format("Unsupported header version: {}", int{version})));
    }

    if (rest.size() < kLengthSize) return Fail(DecodingError(ctx, "Unable to read size", ShortRead(rest.size())));
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < kLengthSize; ++i) raw = (raw << 8) | static_cast<std::uint8_t>(rest[i]);
    rest.remove_prefix(kLengthSize);
    const auto length = static_cast<std::int32_t>(raw);
    if (length < 0) return Fail(DecodingError(ctx, fmt::format("Invalid chunk size: {}", length)));
    const auto size = static_cast<std::size_t>(length);
    if (size > rest.size()) return Fail(DecodingError(ctx, "Unable to read data", ShortRead(rest.size())));

    chunks.push_back(rest.substr(0, size));
    rest.remove_prefix(size);
    logs::Info(ctx, "Decoded pdf chunk with version %d and length %d", {{"version,", int{version}}, {"size", length}});
  }
  logs::Info(ctx, "Got pdf chunks", {{"chunks_count", chunks.size()}});
  return chunks;
}

}  // namespace norvanta::archive::client
