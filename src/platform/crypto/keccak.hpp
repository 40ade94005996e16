#pragma once
// Keccak-256 as Ethereum uses it: the original Keccak padding (domain byte 0x01), which differs
// from the SHA3-256 of FIPS 202. One-shot functions and a streaming hasher for long inputs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace norvanta::crypto {

using Digest256 = std::array<std::uint8_t, 32>;

Digest256 Keccak256(std::span<const std::uint8_t> data);
Digest256 Keccak256(std::string_view text);

// Feeds data piecewise; Final gives the digest of everything fed and starts over.
class Keccak256Hasher {
 public:
  Keccak256Hasher();
  ~Keccak256Hasher();
  Keccak256Hasher(Keccak256Hasher&&) noexcept;
  Keccak256Hasher& operator=(Keccak256Hasher&&) noexcept;

  void Update(std::span<const std::uint8_t> data);
  Digest256 Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvanta::crypto
