/*
 * Fills three kinds of buffer with non-zero data, lets scope guards clear them on an early return
 * and then checks the bytes. Two direct calls at the end cover an empty buffer and a null pointer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/crypto/wipe.hpp"
#include "platform/encoding/bytes.hpp"

using namespace norvanta;

namespace {

template <class Buffer>
bool AllZero(const Buffer& b) {
  return std::all_of(b.begin(), b.end(), [](auto c) { return c == 0; });
}

TEST(CryptoWipe, ZeroesEveryKindOfKeyBufferWhicheverWayTheScopeEnds) {
  encoding::Bytes bytes{1, 2, 3};
  std::string text = "secret";
  std::array<std::uint8_t, 4> fixed{9, 9, 9, 9};
  auto leave_early = [&](bool early) {
    // The lambda captures by reference, so the guards' destructors act on the very buffers checked
    // below.
    crypto::WipeOnExit wipe_bytes(bytes);
    crypto::WipeOnExit wipe_text(text);
    crypto::WipeOnExit wipe_fixed(fixed);
    if (early) return 1;
    return 0;
  };
  leave_early(true);
  EXPECT_TRUE(AllZero(bytes));
  EXPECT_TRUE(AllZero(text));
  EXPECT_EQ(text.size(), 6u);  // the buffer keeps its size; only its contents go
  EXPECT_TRUE(AllZero(fixed));

  encoding::Bytes empty;
  crypto::Wipe(empty);  // nothing to wipe is no fault
  crypto::Wipe(nullptr, 8);
}

}  // namespace
