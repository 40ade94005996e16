/*
 * Encrypts and decrypts whole documents in memory with libsodium's secretbox, behind a header that
 * holds a method byte, the nonce and the authenticator. EncryptFile reads the stream in behind
 * room left for the header and seals it there. DecryptFile and DecryptEncryptionKey both go
 * through Open to DecryptInPlace, which resolves the key, checks the header and authenticates
 * before it yields a document. Resolved keys are wiped when the function holding them returns.
 */
#include "pdf/crypt/archive_cipher.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <sodium.h>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/crypt/sodium_ready.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/stream_size.hpp"
#include "platform/memory/weighed_room.hpp"

namespace norvanta::pdf::crypt {

using encoding::Bytes;

namespace {

// The authenticator must directly follow the nonce and end the header, since the ciphertext is
// addressed from kArchiveHeaderSize on. A change to one offset alone stops the build here.
static_assert(kArchiveNonceOffset + crypto_secretbox_NONCEBYTES == kArchiveMacOffset);
static_assert(kArchiveMacOffset + crypto_secretbox_MACBYTES == kArchiveHeaderSize);
static_assert(crypto_secretbox_KEYBYTES == 32);

// Appends the rest of the stream (from its current position) to `out`. A known remaining size
// is read in place, so the buffer is allocated once.
Status ReadRest(const Context& ctx, std::istream& in, std::string& out) {
  const std::size_t expected = files::RemainingSizeHint(in).value_or(0);
  constexpr std::size_t kChunk = 16 << 20;
  NV_TRY(memory::ReserveWeighed(out, out.size() + expected));
  // Reads up to `want` bytes; false at the end of the stream.
  auto read = [&](std::size_t want) -> Result<bool> {
    if (Err e = ctx.Error()) return Fail(e);
    std::size_t old = out.size();
    // Doubling keeps the number of reallocations low when the size is unknown: from an empty
    // buffer the requests are about 16, 32 and then 64 MiB.
    if (old + want > out.capacity()) NV_TRY(memory::ReserveWeighed(out, std::max(old + want, 2 * out.capacity())));
    out.resize(old + want);
    in.read(out.data() + old, static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    out.resize(old + got);
    // Only a bad stream is an error. A short read at the end also sets the fail bit, and that is
    // the normal way to finish.
    if (in.bad()) return Fail("read stream: " + files::StreamFailure(in));
    return got == want;
  };
  // Going in steps lets a cancelled context stop a long read: 40 MiB are read as 16, 16 and 8. A
  // stream that ends before its hinted size is accepted as it is.
  for (std::size_t left = expected; left > 0;) {
    std::size_t step = std::min(left, kChunk);
    auto more = NV_TRY(read(step));
    if (!more) return {};
    left -= step;
  }
  // Peeking first avoids growing the buffer by a whole chunk when the hint was exact. Streams
  // without a hint, or with more data than hinted, go on to the loop below.
  if (in.peek() == std::char_traits<char>::eof()) {
    if (in.bad()) return Fail("read stream: " + files::StreamFailure(in));
    return {};
  }
  while (true) {
    auto more = NV_TRY(read(kChunk));
    if (!more) break;
  }
  return {};
}

// The 32-byte document key described by key, password and algorithm.
Result<Bytes> ResolveKey(std::string_view key, std::string_view password, std::string_view algorithm) {
  Result<Bytes> resolved;
  // Without a password the key is the document key itself in hex, and the algorithm is not looked
  // at.
  if (password.empty()) {
    resolved = encoding::HexDecode(key, pdf::crypt::kKeyHex);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORBase58) {
    auto hex = NV_TRY(pdf::crypt::XORBase58(key, password));
    resolved = encoding::HexDecode(hex, pdf::crypt::kKeyHex);
    // The decoding result is examined only further down, so the intermediate hex is wiped even
    // when decoding failed.
    crypto::Wipe(hex);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORArgon) {
    auto protected_key = NV_TRY(encoding::HexDecode(key, pdf::crypt::kKeyHex));
    resolved = pdf::crypt::DecryptXORArgon2(
        std::string_view(reinterpret_cast<const char*>(protected_key.data()), protected_key.size()), password);
  } else {
    return Fail("password encryption algorithm unknown");
  }
  if (!resolved) return Fail(resolved.error());
  // The cipher takes a bare pointer and reads 32 bytes from it, so a shorter key from whichever
  // branch must not get past this point.
  if (resolved->size() != crypto_secretbox_KEYBYTES) {
    crypto::Wipe(*resolved);
    return Fail("key must be 32 bytes");
  }
  return resolved;
}

Result<std::string> Open(std::string data, std::string_view key, std::string_view password,
                         std::string_view algorithm) {
  // The document is written from the start of the buffer, over the header. It is shorter than the
  // input by the header size, and the resize cuts off what is left behind it.
  const std::size_t size = NV_TRY(DecryptInPlace(data.data(), data, key, password, algorithm));
  data.resize(size);
  return data;
}

}  // namespace

Result<std::size_t> DecryptInPlace(char* out, std::span<char> sealed, std::string_view key, std::string_view password,
                                   std::string_view algorithm) {
  NV_TRY(EnsureSodium());
  auto resolved = NV_TRY(ResolveKey(key, password, algorithm));
  crypto::WipeOnExit wipe_key(resolved);
  if (sealed.empty()) return Fail("encrypted data too short");
  // The method is checked before the full length, so short input with another method byte is
  // reported as unsupported. Input of exactly the header size passes both checks and stands for an
  // empty document.
  if (static_cast<std::uint8_t>(sealed[0]) != kArchiveMethodSecretbox)
    return Fail("file encryption method not supported");
  if (sealed.size() < kArchiveHeaderSize) return Fail("encrypted data too short");

  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  // Nonce and authenticator are copied out, since the document may be written over them. Where
  // the document and the encrypted bytes overlap, the cipher moves the encrypted bytes to `out`
  // itself once they are authenticated, and then decrypts them where they are.
  std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
  std::array<unsigned char, crypto_secretbox_MACBYTES> mac{};
  std::memcpy(nonce.data(), bytes + kArchiveNonceOffset, nonce.size());
  std::memcpy(mac.data(), bytes + kArchiveMacOffset, mac.size());
  const std::size_t size = sealed.size() - kArchiveHeaderSize;
  // A wrong key and altered data give the same error, because both show up only as an
  // authenticator that does not match.
  if (crypto_secretbox_open_detached(reinterpret_cast<unsigned char*>(out), bytes + kArchiveHeaderSize, mac.data(),
                                     size, nonce.data(), resolved.data()) != 0) {
    return Fail("file decryption error");
  }
  return size;
}

Result<std::string> EncryptFile(const Context& ctx, std::istream& document, std::string_view hex_key) {
  NV_TRY(EnsureSodium());
  std::string out(kArchiveHeaderSize, '\0');
  NV_TRY(ReadRest(ctx, document, out));
  auto key = NV_TRY(encoding::HexDecode(hex_key, pdf::crypt::kKeyHex));
  crypto::WipeOnExit wipe_key(key);
  if (key.size() != crypto_secretbox_KEYBYTES) return Fail("key must be 32 bytes");

  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = kArchiveMethodSecretbox;
  std::span<std::uint8_t> nonce(bytes + kArchiveNonceOffset, crypto_secretbox_NONCEBYTES);
  // Each call draws a new nonce, as two documents sealed under the same key and nonce would reveal
  // the XOR of their contents.
  NV_TRY(crypto::RandomBytes(nonce));
  // Sealed in place: the document already sits where its ciphertext goes.
  const std::size_t size = out.size() - kArchiveHeaderSize;
  if (crypto_secretbox_detached(bytes + kArchiveHeaderSize, bytes + kArchiveMacOffset, bytes + kArchiveHeaderSize, size,
                                nonce.data(), key.data()) != 0) {
    return Fail("file encryption error");
  }
  return out;
}

Result<std::string> DecryptFile(const Context& ctx, std::istream& data, std::string_view key, std::string_view password,
                                std::string_view algorithm) {
  std::string bytes;
  NV_TRY(ReadRest(ctx, data, bytes));
  return Open(std::move(bytes), key, password, algorithm);
}

Result<std::string> DecryptEncryptionKey(const Context& ctx, std::string_view encrypted, std::string_view key,
                                         std::string_view password, std::string_view algorithm) {
  if (Err e = ctx.Error()) return Fail(e);
  // Decryption overwrites its buffer, so it works on a copy of the caller's bytes.
  return Open(std::string(encrypted), key, password, algorithm);
}

}  // namespace norvanta::pdf::crypt
