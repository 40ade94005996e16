/*
 * Encrypts and opens a secretbox form piecewise by driving libsodium's XSalsa20 and Poly1305
 * separately. ApplyKeystream can start at an arbitrary document byte, which lets both directions
 * stop and resume between buffers. When sending, Make passes over the document to fill the header
 * with nonce and tag, and Read later recomputes the encrypted bytes from key, nonce and position.
 * When receiving, Write gathers the header, then feeds the encrypted bytes to the authenticator
 * and the deciphered ones to the sink; Finish compares the tags, so it comes after the last Write.
 */
#include "pdf/crypt/archive_stream.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/crypt/sodium_ready.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::pdf::crypt {

namespace {

constexpr std::size_t kBlock = 64;
// The box's first keystream block keys the authenticator with its first half; the document's
// bytes are enciphered from its second half on.
constexpr std::size_t kAuthenticatorKeySize = crypto_onetimeauth_poly1305_KEYBYTES;
constexpr std::size_t kScratchSize = 64 << 10;
static_assert(kAuthenticatorKeySize == 32);

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
using Nonce = std::array<unsigned char, crypto_secretbox_NONCEBYTES>;

// Enciphers (or deciphers) `n` bytes of the document from its byte `offset` on, as the box does:
// XSalsa20 under key and nonce, from byte 32 of the keystream on.
void ApplyKeystream(const Key& key, const Nonce& nonce, std::uint64_t offset, const unsigned char* in,
                    unsigned char* out, std::size_t n) {
  // The 32 bytes that key the authenticator come first, so document byte 0 meets keystream byte 32
  // (block 0, within 32) and document byte 100 meets keystream byte 132 (block 2, within 4).
  std::uint64_t at = offset + kAuthenticatorKeySize;
  while (n > 0) {
    const std::uint64_t block = at / kBlock;
    const std::size_t within = at % kBlock;
    // The counter addresses whole blocks, so the bulk call waits for a block boundary: 100 bytes
    // from offset 0 go as 32, then 64, then 4.
    if (within == 0 && n >= kBlock) {
      const std::size_t whole = n - n % kBlock;
      crypto_stream_xsalsa20_xor_ic(out, in, whole, nonce.data(), block, key.data());
      at += whole, in += whole, out += whole, n -= whole;
      continue;
    }
    // Part of one block: that block's keystream on its own.
    std::array<unsigned char, kBlock> stream{};
    crypto_stream_xsalsa20_xor_ic(stream.data(), stream.data(), kBlock, nonce.data(), block, key.data());
    const std::size_t take = std::min(kBlock - within, n);
    for (std::size_t i = 0; i < take; ++i) out[i] = in[i] ^ stream[within + i];
    sodium_memzero(stream.data(), stream.size());
    at += take, in += take, out += take, n -= take;
  }
}

// The authenticator's state, keyed from the box's first keystream block.
void StartAuthenticator(crypto_onetimeauth_poly1305_state& state, const Key& key, const Nonce& nonce) {
  std::array<unsigned char, kAuthenticatorKeySize> auth_key{};
  // Yields keystream bytes 0 to 31, the ones ApplyKeystream skips. A Poly1305 key may serve one
  // message, which holds as long as the nonce is not reused under this key.
  crypto_stream_xsalsa20(auth_key.data(), auth_key.size(), nonce.data(), key.data());
  crypto_onetimeauth_poly1305_init(&state, auth_key.data());
  sodium_memzero(auth_key.data(), auth_key.size());
}

Result<Key> DocumentKey(std::string_view hex_key) {
  auto decoded = NV_TRY(encoding::HexDecode(hex_key, kKeyHex));
  crypto::WipeOnExit wipe(decoded);
  // The copy below fills a fixed 32-byte array, so a longer key would run past its end.
  if (decoded.size() != crypto_secretbox_KEYBYTES) return Fail("key must be 32 bytes");
  Key key{};
  std::copy(decoded.begin(), decoded.end(), key.begin());
  return key;
}

}  // namespace

Result<std::unique_ptr<EncryptingReader>> EncryptingReader::Make(const Context& ctx, std::string_view document,
                                                                 std::string_view hex_key) {
  NV_TRY(EnsureSodium());
  std::unique_ptr<EncryptingReader> reader(new EncryptingReader(document));
  reader->key_ = NV_TRY(DocumentKey(hex_key));
  Nonce nonce{};
  // A nonce repeated under the same key would repeat the keystream, and two encrypted documents
  // XORed together would give the XOR of their plain bytes.
  NV_TRY(crypto::RandomBytes(std::span<std::uint8_t>(nonce.data(), nonce.size())));
  reader->header_[0] = kArchiveMethodSecretbox;
  std::memcpy(reader->header_.data() + kArchiveNonceOffset, nonce.data(), nonce.size());

  crypto_onetimeauth_poly1305_state auth;
  StartAuthenticator(auth, reader->key_, nonce);
  // An empty document gets an empty scratch; the loop, whose step is the scratch size, then does
  // not run and the tag covers zero bytes.
  std::vector<unsigned char> scratch(std::min(kScratchSize, document.size()));
  const auto* plain = reinterpret_cast<const unsigned char*>(document.data());
  for (std::size_t at = 0; at < document.size(); at += scratch.size()) {
    if (Err e = ctx.Error()) return Fail(e);
    const std::size_t n = std::min(scratch.size(), document.size() - at);
    ApplyKeystream(reader->key_, nonce, at, plain + at, scratch.data(), n);
    // The tag covers the encrypted bytes, not the plain ones, so enciphering has to come first.
    crypto_onetimeauth_poly1305_update(&auth, scratch.data(), n);
  }
  crypto_onetimeauth_poly1305_final(&auth, reader->header_.data() + kArchiveMacOffset);
  return reader;
}

EncryptingReader::~EncryptingReader() { sodium_memzero(key_.data(), key_.size()); }

// A call may span header and document: a first buffer of 100 bytes takes the 41 header bytes and
// 59 of the document.
std::size_t EncryptingReader::Read(std::span<char> buffer) {
  std::size_t written = 0;
  if (at_ < kArchiveHeaderSize) {
    written = std::min(buffer.size(), static_cast<std::size_t>(kArchiveHeaderSize - at_));
    std::memcpy(buffer.data(), header_.data() + at_, written);
    at_ += written;
    if (at_ < kArchiveHeaderSize) return written;
  }
  const std::uint64_t offset = at_ - kArchiveHeaderSize;
  const std::size_t n = std::min(buffer.size() - written, static_cast<std::size_t>(document_.size() - offset));
  Nonce nonce{};
  // Taking the nonce from the header keeps the bytes the same after Rewind, in line with the tag.
  std::memcpy(nonce.data(), header_.data() + kArchiveNonceOffset, nonce.size());
  ApplyKeystream(key_, nonce, offset, reinterpret_cast<const unsigned char*>(document_.data()) + offset,
                 reinterpret_cast<unsigned char*>(buffer.data()) + written, n);
  at_ += n;
  return written + n;
}

struct DecryptingWriter::State {
  Key key{};
  Sink sink;
  std::array<unsigned char, kArchiveHeaderSize> header{};
  std::size_t header_size = 0;  // bytes of the header arrived so far
  Nonce nonce{};
  crypto_onetimeauth_poly1305_state auth{};
  std::uint64_t plain = 0;  // document bytes handed on so far
  std::vector<unsigned char> scratch;

  ~State() { sodium_memzero(key.data(), key.size()); }
};

DecryptingWriter::DecryptingWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
DecryptingWriter::~DecryptingWriter() = default;

Result<std::unique_ptr<DecryptingWriter>> DecryptingWriter::Make(std::string_view hex_key, Sink sink) {
  NV_TRY(EnsureSodium());
  auto state = std::make_unique<State>();
  state->key = NV_TRY(DocumentKey(hex_key));
  state->sink = std::move(sink);
  return std::unique_ptr<DecryptingWriter>(new DecryptingWriter(std::move(state)));
}

Status DecryptingWriter::Write(std::string_view bytes) {
  State& s = *state_;
  if (s.header_size < kArchiveHeaderSize && !bytes.empty()) {
    // Pieces of 30 and 20 bytes fill the header with 30 and then 11; the 9 left over are the first
    // document bytes.
    const std::size_t take = std::min(bytes.size(), kArchiveHeaderSize - s.header_size);
    std::memcpy(s.header.data() + s.header_size, bytes.data(), take);
    s.header_size += take;
    bytes.remove_prefix(take);
    if (s.header[0] != kArchiveMethodSecretbox) return Fail("file encryption method not supported");
    if (s.header_size < kArchiveHeaderSize) return {};
    std::memcpy(s.nonce.data(), s.header.data() + kArchiveNonceOffset, s.nonce.size());
    StartAuthenticator(s.auth, s.key, s.nonce);
  }
  while (!bytes.empty()) {
    if (s.scratch.empty()) s.scratch.resize(kScratchSize);
    const std::size_t n = std::min(bytes.size(), s.scratch.size());
    const auto* encrypted = reinterpret_cast<const unsigned char*>(bytes.data());
    crypto_onetimeauth_poly1305_update(&s.auth, encrypted, n);
    ApplyKeystream(s.key, s.nonce, s.plain, encrypted, s.scratch.data(), n);
    s.plain += n;
    bytes.remove_prefix(n);
    // The view points into scratch, which the next round overwrites, so a sink that keeps the
    // bytes must copy them.
    NV_TRY(s.sink(std::string_view(reinterpret_cast<const char*>(s.scratch.data()), n)));
  }
  return {};
}

Status DecryptingWriter::Finish() {
  State& s = *state_;
  if (s.header_size < kArchiveHeaderSize) return Fail("encrypted data too short");
  std::array<unsigned char, crypto_secretbox_MACBYTES> tag{};
  crypto_onetimeauth_poly1305_final(&s.auth, tag.data());
  // Compares in constant time, so the timing does not tell how many bytes of the tag matched.
  if (crypto_verify_16(tag.data(), s.header.data() + kArchiveMacOffset) != 0) return Fail("file decryption error");
  return {};
}

}  // namespace norvanta::pdf::crypt
