#pragma once
// Overwriting key material once it is no longer needed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/encoding/bytes.hpp"

namespace norvanta::crypto {

// Zeroes the memory in a way the compiler may not drop.
void Wipe(void* data, std::size_t size);
inline void Wipe(encoding::Bytes& data) { Wipe(data.data(), data.size()); }
inline void Wipe(std::string& data) { Wipe(data.data(), data.size()); }
template <std::size_t N>
void Wipe(std::array<std::uint8_t, N>& data) {
  Wipe(data.data(), data.size());
}

// Wipes the buffer it watches when the scope ends, whichever way it ends.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(buffer_); }

 private:
  Buffer& buffer_;
};

}  // namespace norvanta::crypto
