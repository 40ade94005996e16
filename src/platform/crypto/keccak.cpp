#include "platform/crypto/keccak.hpp"

#include <cryptopp/keccak.h>

namespace norvanta::crypto {

struct Keccak256Hasher::State {
  CryptoPP::Keccak_256 hash;
};

Keccak256Hasher::Keccak256Hasher() : state_(std::make_unique<State>()) {}
Keccak256Hasher::~Keccak256Hasher() = default;
Keccak256Hasher::Keccak256Hasher(Keccak256Hasher&&) noexcept = default;
Keccak256Hasher& Keccak256Hasher::operator=(Keccak256Hasher&&) noexcept = default;

void Keccak256Hasher::Update(std::span<const std::uint8_t> data) {
  if (!state_) state_ = std::make_unique<State>();
  state_->hash.Update(data.data(), data.size());
}

Digest256 Keccak256Hasher::Final() {
  if (!state_) state_ = std::make_unique<State>();
  Digest256 out{};
  state_->hash.Final(out.data());
  return out;
}

Digest256 Keccak256(std::span<const std::uint8_t> data) {
  CryptoPP::Keccak_256 hash;
  hash.Update(data.data(), data.size());
  Digest256 out{};
  hash.Final(out.data());
  return out;
}

Digest256 Keccak256(std::string_view text) {
  return Keccak256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace norvanta::crypto
