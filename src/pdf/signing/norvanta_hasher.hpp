#pragma once
// The digest of a signature's byte ranges: one pass over the bytes feeds a SHA-256 and a
// SHA-512 state, so both hashes the service may sign come from a single read of the document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pdf/reader/digest_states.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::signing {

class NorvantaHasher {
 public:
  NorvantaHasher();
  // Continues from copies of `states`, as if the bytes they took in had been written.
  explicit NorvantaHasher(const reader::DigestStates& states);
  ~NorvantaHasher();
  NorvantaHasher(NorvantaHasher&&) noexcept;
  NorvantaHasher& operator=(NorvantaHasher&&) noexcept;

  // Feeds the bytes to the SHA-256 state, then to the SHA-512 state (large writes hash the two
  // on two threads). A failure of either, or counts that differ, is logged and returned with
  // no count.
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes);
  Result<std::size_t> Write(std::string_view bytes);

  // The results as lower-case hexadecimal digits without prefix (128 and 64 digits). Each
  // finishes its state: call once.
  Result<std::string> Sha512Hex();
  Result<std::string> Sha256Hex();

 private:
  struct State;
  std::unique_ptr<State> sha512_;
  std::unique_ptr<State> sha256_;
};

}  // namespace norvanta::pdf::signing
