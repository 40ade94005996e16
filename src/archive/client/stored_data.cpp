#include "archive/client/stored_data.hpp"

#include <span>

#include "platform/crypto/wipe.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

Status DecryptStoredData(const Context& ctx, const digitalArchivePdfProcessor& processor, std::string& data,
                         std::string_view hex_key) {
  std::size_t plain = 0;
  // Opens one piece where it lies; its plain bytes follow those of the pieces before it.
  auto open = [&](std::string_view piece) -> Status {
    const std::span<char> sealed(data.data() + (piece.data() - data.data()), piece.size());
    plain += NV_TRY(processor.Decrypt(ctx, data.data() + plain, sealed, hex_key, "", ""));
    return {};
  };
  if (data.size() > 2 && data.starts_with(kChunkMagic)) {
    logs::Info(ctx, "found norvanta header, decoding chunks");
    // Walked where they lie: the pieces opened write over the records behind the walk only.
    for (const std::string_view piece : NV_TRY(DecodeChunks(ctx, data))) NV_TRY(open(piece));
  } else {
    NV_TRY(open(data));
  }
  data.resize(plain);
  return {};
}

StoredDataReader::StoredDataReader(Context ctx, const digitalArchivePdfProcessor& processor, std::string hex_key,
                                   Sink sink)
    : ctx_(std::move(ctx)), processor_(processor), hex_key_(std::move(hex_key)), sink_(std::move(sink)) {}

StoredDataReader::~StoredDataReader() { crypto::Wipe(hex_key_); }

Status StoredDataReader::StartPiece() {
  piece_ = NV_TRY(processor_.DecryptAsItArrives(hex_key_, sink_));
  return {};
}

Status StoredDataReader::Decide() {
  decided_ = true;
  // As when the data is held whole: the chunk form needs more than two bytes, the magic first.
  if (first_.size() > 2 && std::string_view(first_).starts_with(kChunkMagic)) {
    logs::Info(ctx_, "found norvanta header, decoding chunks");
    chunks_ = std::make_unique<ChunkReader>(
        ctx_, ChunkReader::Records{[this](std::size_t) { return StartPiece(); },
                                   [this](std::string_view data) { return piece_->Write(data); },
                                   [this] { return piece_->Finish(); }});
    return chunks_->Write(first_);
  }
  NV_TRY(StartPiece());
  return piece_->Write(first_);
}

Status StoredDataReader::Write(std::string_view bytes) {
  if (!decided_) {
    const std::size_t take = std::min(bytes.size(), kChunkMagic.size() - first_.size());
    first_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (first_.size() < kChunkMagic.size()) return {};
    NV_TRY(Decide());
  }
  if (bytes.empty()) return {};
  return chunks_ ? chunks_->Write(bytes) : piece_->Write(bytes);
}

Status StoredDataReader::Finish() {
  if (!decided_) NV_TRY(Decide());
  return chunks_ ? chunks_->Finish() : piece_->Finish();
}

}  // namespace norvanta::archive::client
