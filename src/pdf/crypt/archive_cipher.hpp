#pragma once
// The encrypted form of a document in the digital archive:
//
//   offset 0   1 byte    method, 0x00 = secretbox (XSalsa20-Poly1305)
//   offset 1   24 bytes  nonce, fresh for every encryption
//   offset 25  16 bytes  Poly1305 authenticator
//   offset 41  n bytes   the document, encrypted
#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::crypt {

inline constexpr std::uint8_t kArchiveMethodSecretbox = 0x00;
inline constexpr std::size_t kArchiveNonceOffset = 1;
inline constexpr std::size_t kArchiveMacOffset = 25;
inline constexpr std::size_t kArchiveHeaderSize = 41;

// Reads the whole stream and encrypts it under the 32-byte key given in hex.
Result<std::string> EncryptFile(const Context& ctx, std::istream& document, std::string_view hex_key);

// Reads the whole stream and decrypts it. With an empty password `key` is the document key in
// hex; with "xor-b58" it is the protected key in hex and `password` the Base58 pad; with
// "xor-argon" it is the hex of the "salt:encryptedKey" text and `password` the user's password.
Result<std::string> DecryptFile(const Context& ctx, std::istream& data, std::string_view key, std::string_view password,
                                std::string_view algorithm);

// Decrypts the encrypted form lying in `sealed` where it lies, writing the document from `out`
// on: at `sealed`'s start, or before it in the same buffer (pieces fetched back to back are
// opened one after the other towards the buffer's start), never after it. Returns the document's
// size, kArchiveHeaderSize less than the encrypted form's. `key`, `password` and `algorithm` as
// for DecryptFile. On failure the bytes from `out` to the end of `sealed` are undefined.
Result<std::size_t> DecryptInPlace(char* out, std::span<char> sealed, std::string_view key, std::string_view password,
                                   std::string_view algorithm);

// DecryptFile over bytes in memory, the result taken as text (a document key stored encrypted
// under another key).
Result<std::string> DecryptEncryptionKey(const Context& ctx, std::string_view encrypted, std::string_view key,
                                         std::string_view password, std::string_view algorithm);

}  // namespace norvanta::pdf::crypt
