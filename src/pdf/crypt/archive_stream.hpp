#pragma once
// The encrypted form of archive_cipher.hpp made and opened a buffer at a time, for documents too
// large to be held twice: the encrypted form is made from the document where it lies while it is
// sent, and a document is read back from its encrypted form while it arrives. Both give exactly
// the bytes of EncryptFile and DecryptFile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "pdf/crypt/archive_cipher.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::crypt {

// The encrypted form of a document, read in order. The authenticator comes before the encrypted
// bytes, so making the reader encrypts the document once, a buffer at a time, to authenticate
// it; reading encrypts it again as it goes.
class EncryptingReader {
 public:
  // `document` must stay where it is, unchanged, while the reader is used; `hex_key` is the
  // 32-byte document key in hex. A fresh nonce is drawn.
  static Result<std::unique_ptr<EncryptingReader>> Make(const Context& ctx, std::string_view document,
                                                        std::string_view hex_key);
  ~EncryptingReader();
  EncryptingReader(const EncryptingReader&) = delete;
  EncryptingReader& operator=(const EncryptingReader&) = delete;

  std::uint64_t Size() const { return kArchiveHeaderSize + document_.size(); }
  // Starts again from the first byte.
  void Rewind() { at_ = 0; }
  // Writes the next bytes into `buffer`, as many as fit: fewer only at the end, none there.
  std::size_t Read(std::span<char> buffer);

 private:
  explicit EncryptingReader(std::string_view document) : document_(document) {}

  std::string_view document_;
  std::array<unsigned char, 32> key_{};
  std::array<unsigned char, kArchiveHeaderSize> header_{};
  std::uint64_t at_ = 0;
};

// Opens an encrypted form handed in as it arrives, in pieces of any size, and hands the
// document's bytes to `sink` in order. What the sink was handed is authenticated only once
// Finish succeeds; the failures are DecryptInPlace's.
class DecryptingWriter {
 public:
  using Sink = std::function<Status(std::string_view plain)>;

  // `key` as for DecryptFile with an empty password: the document key in hex.
  static Result<std::unique_ptr<DecryptingWriter>> Make(std::string_view hex_key, Sink sink);
  ~DecryptingWriter();
  DecryptingWriter(const DecryptingWriter&) = delete;
  DecryptingWriter& operator=(const DecryptingWriter&) = delete;

  Status Write(std::string_view bytes);
  // Ends the encrypted form: fails unless it was whole and authentic.
  Status Finish();

 private:
  struct State;
  explicit DecryptingWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace norvanta::pdf::crypt
