#pragma once
// The stored data of an archived document (one encrypted piece, or the chunk form's pieces)
// opened into the document without another copy of it: where the data lies, or as it arrives.
#include <memory>
#include <string>
#include <string_view>

#include "archive/client/chunks.hpp"
#include "archive/client/digital_archive.hpp"

namespace norvanta::archive::client {

// Opens the stored data where it lies: each piece is decrypted in place and its plain bytes
// follow those of the pieces before it, from the data's start (plain bytes are shorter than
// their encrypted records, so they never reach a piece not yet opened). Nothing is held per
// record. `data` is left holding the document.
Status DecryptStoredData(const Context& ctx, const digitalArchivePdfProcessor& processor, std::string& data,
                         std::string_view hex_key);

// Opens the stored data as it arrives, handing the document's bytes on in order; neither is held.
class StoredDataReader {
 public:
  using Sink = pdf::crypt::DecryptingWriter::Sink;

  // `hex_key`: the document key; `sink` takes the plain bytes in order. Nothing it was handed
  // is authentic until Finish succeeds.
  StoredDataReader(Context ctx, const digitalArchivePdfProcessor& processor, std::string hex_key, Sink sink);
  ~StoredDataReader();
  StoredDataReader(const StoredDataReader&) = delete;
  StoredDataReader& operator=(const StoredDataReader&) = delete;

  Status Write(std::string_view bytes);
  // The end of the stored data: fails unless every piece was whole and authentic, with the
  // failures of DecodeChunks and of decrypting a piece where it lies.
  Status Finish();

 private:
  // Opens a piece as it arrives.
  Status StartPiece();
  // Decides the form from the data's first bytes: the chunk form when they are the chunk magic.
  Status Decide();

  Context ctx_;
  const digitalArchivePdfProcessor& processor_;
  std::string hex_key_;
  Sink sink_;
  std::string first_;  // the first bytes, until the form is known
  bool decided_ = false;
  std::unique_ptr<ChunkReader> chunks_;                  // the chunk form's records
  std::unique_ptr<pdf::crypt::DecryptingWriter> piece_;  // the piece under way
};

}  // namespace norvanta::archive::client
