/*
 * Checks the chunk form as it arrives and walks it afterwards. ChunkReader is a state machine:
 * header_size_ below 8 means a header is being collected, left_ above 0 means data is being passed
 * on, and a finished record sets header_size_ back to 0. Input is written in order and then
 * finished, which is where a cut-off record shows. DecodeChunks runs such a reader with handlers
 * that keep just a count, and the iterators rely on that check.
 */
#include "archive/client/chunks.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "archive/error.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

constexpr std::size_t kVersionAt = 3;
constexpr std::size_t kLengthAt = 4;
constexpr std::size_t kHeaderSize = 8;
constexpr std::int8_t kChunkVersion = 1;

// The cause of a read that found fewer bytes than it needed: none at all, or some.
Err ShortRead(std::size_t found) { return Err::New(found == 0 ? "EOF" : "unexpected EOF"); }

Err DecodingError(const Context& ctx, std::string message, Err cause = {}) {
  return NewError(ctx, errors::codes::kDaPacketDecodingFailed, std::move(message), std::move(cause));
}

}  // namespace

ChunkReader::ChunkReader(Context ctx, Records records) : ctx_(std::move(ctx)), records_(std::move(records)) {}

Status ChunkReader::HeaderByte(char byte) {
  if (header_size_ == 0) logs::Debug(ctx_, "Decoding pdf chunk");
  header_[header_size_++] = byte;
  if (header_size_ == kChunkMagic.size() && std::string_view(header_.data(), kChunkMagic.size()) != kChunkMagic) {
    return Fail(DecodingError(ctx_, "Unexpected magic bytes: " + std::string(header_.data(), kChunkMagic.size())));
  }
  // Before the fourth byte arrives this slot holds zero or the previous record's version; the test
  // of header_size_ below keeps that value from counting.
  const auto version = static_cast<std::int8_t>(static_cast<std::uint8_t>(header_[kVersionAt]));
  if (header_size_ == kVersionAt + 1 && version != kChunkVersion) {
    return Fail(DecodingError(ctx_, fmt::format("Unsupported header version: {}", int{version})));
  }
  if (header_size_ < kHeaderSize) return {};
  // Big-endian: the bytes 00 00 01 2C give 300, while FF FF FF FF turn into -1 and are refused.
  std::uint32_t raw = 0;
  for (std::size_t i = kLengthAt; i < kHeaderSize; ++i) raw = (raw << 8) | static_cast<std::uint8_t>(header_[i]);
  const auto length = static_cast<std::int32_t>(raw);
  if (length < 0) return Fail(DecodingError(ctx_, fmt::format("Invalid chunk size: {}", length)));
  length_ = left_ = static_cast<std::size_t>(length);
  return records_.begin(length_);
}

Status ChunkReader::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (header_size_ < kHeaderSize) {
      NV_TRY(HeaderByte(bytes.front()));
      bytes.remove_prefix(1);
    } else if (left_ > 0) {
      const std::size_t n = std::min(left_, bytes.size());
      NV_TRY(records_.data(bytes.substr(0, n)));
      left_ -= n;
      bytes.remove_prefix(n);
    }
    // Tested after either branch, so an empty record ends with its eighth header byte instead of
    // waiting for input that may not come.
    if (header_size_ == kHeaderSize && left_ == 0) {
      NV_TRY(records_.end());
      ++count_;
      logs::Info(ctx_, "Decoded pdf chunk with version %d and length %d",
                 {{"version,", int{kChunkVersion}}, {"size", static_cast<std::int64_t>(length_)}});
      header_size_ = 0;
    }
  }
  return {};
}

Status ChunkReader::Finish() {
  if (header_size_ == 0) {
    logs::Debug(ctx_, "Decoding pdf chunk");
    logs::Info(ctx_, "Got pdf chunks", {{"chunks_count", count_}});
    return {};
  }
  if (header_size_ < kChunkMagic.size()) {
    return Fail(DecodingError(ctx_, "Unable to read magic bytes", ShortRead(header_size_)));
  }
  if (header_size_ == kVersionAt) return Fail(DecodingError(ctx_, "Unable to read version", ShortRead(0)));
  // Four header bytes mean that no length byte came ("EOF"); five to seven mean that some did
  // ("unexpected EOF").
  if (header_size_ < kHeaderSize) {
    return Fail(DecodingError(ctx_, "Unable to read size", ShortRead(header_size_ - kLengthAt)));
  }
  return Fail(DecodingError(ctx_, "Unable to read data", ShortRead(length_ - left_)));
}

// Checks neither bounds nor sign, since DecodeChunks has already refused negative lengths and
// cut-off records. On the last record next_ equals end_ just as it does at the end, and at_end_
// tells the two apart.
Chunks::Iterator::Iterator(const char* header, const char* end) : end_(end) {
  if (header == end) {
    next_ = end;
    return;
  }
  std::uint32_t raw = 0;
  for (std::size_t i = kLengthAt; i < kHeaderSize; ++i) raw = (raw << 8) | static_cast<std::uint8_t>(header[i]);
  record_ = std::string_view(header + kHeaderSize, raw);
  next_ = record_.data() + record_.size();
  at_end_ = false;
}

Chunks::Iterator& Chunks::Iterator::operator++() {
  *this = Iterator(next_, end_);
  return *this;
}

Result<Chunks> DecodeChunks(const Context& ctx, std::string_view data) {
  // The whole form is checked first, so that a damaged record fails before any piece is used.
  std::size_t count = 0;
  ChunkReader reader(ctx, {[](std::size_t) -> Status { return {}; }, [](std::string_view) -> Status { return {}; },
                           [&count]() -> Status {
                             ++count;
                             return {};
                           }});
  NV_TRY(reader.Write(data));
  NV_TRY(reader.Finish());
  // The result is a view into `data`, which must outlive it.
  return Chunks(data, count);
}

}  // namespace norvanta::archive::client
