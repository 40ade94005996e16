#include "platform/crypto/keccak.hpp"

#include <algorithm>
#include <cstring>

#if NORVANTA_OPENSSL_KECCAK
// The Keccak-f[1600] absorption of OpenSSL's own assembler, taken from its static library at
// build time (the shared library does not export it). It XORs each whole block of `r` bytes into
// the state and permutes, and answers the bytes left over; the state is in plain lane form
// before and after.
extern "C" std::size_t SHA3_absorb(std::uint64_t state[5][5], const unsigned char* input, std::size_t size,
                                   std::size_t rate);
#else
#include <cryptopp/keccak.h>
#endif

namespace norvanta::crypto {

namespace {

// Keccak-256's rate: 1088 bits.
constexpr std::size_t kRate = 136;

}  // namespace

#if NORVANTA_OPENSSL_KECCAK

struct Keccak256Hasher::State {
  std::uint64_t lanes[5][5] = {};
  unsigned char block[kRate] = {};
  std::size_t held = 0;  // bytes of `block` waiting for the rest of their block

  void Update(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;  // an empty span may come with no data pointer at all
    if (held > 0) {
      const std::size_t take = std::min(size, kRate - held);
      std::memcpy(block + held, data, take);
      held += take;
      data += take;
      size -= take;
      if (held < kRate) return;
      SHA3_absorb(lanes, block, kRate, kRate);
      held = 0;
    }
    const std::size_t left = size == 0 ? 0 : SHA3_absorb(lanes, data, size, kRate);
    std::memcpy(block, data + size - left, left);
    held = left;
  }

  Digest256 Final() {
    // The original Keccak padding: 0x01 after the message, 0x80 in the block's last byte.
    std::memset(block + held, 0, kRate - held);
    block[held] ^= 0x01;
    block[kRate - 1] ^= 0x80;
    SHA3_absorb(lanes, block, kRate, kRate);
    Digest256 out{};
    // The digest is the state's first 256 bits, lanes in little-endian byte order.
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(lanes[0][i / 8] >> (8 * (i % 8)));
    }
    *this = State{};
    return out;
  }
};

#else

struct Keccak256Hasher::State {
  CryptoPP::Keccak_256 hash;
  void Update(const std::uint8_t* data, std::size_t size) { hash.Update(data, size); }
  Digest256 Final() {
    Digest256 out{};
    hash.Final(out.data());
    return out;
  }
};

#endif

Keccak256Hasher::Keccak256Hasher() : state_(std::make_unique<State>()) {}
Keccak256Hasher::~Keccak256Hasher() = default;
Keccak256Hasher::Keccak256Hasher(Keccak256Hasher&&) noexcept = default;
Keccak256Hasher& Keccak256Hasher::operator=(Keccak256Hasher&&) noexcept = default;

void Keccak256Hasher::Update(std::span<const std::uint8_t> data) {
  if (!state_) state_ = std::make_unique<State>();
  state_->Update(data.data(), data.size());
}

Digest256 Keccak256Hasher::Final() {
  if (!state_) state_ = std::make_unique<State>();
  return state_->Final();
}

Digest256 Keccak256(std::span<const std::uint8_t> data) {
  Keccak256Hasher hash;
  hash.Update(data);
  return hash.Final();
}

Digest256 Keccak256(std::string_view text) {
  return Keccak256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace norvanta::crypto
