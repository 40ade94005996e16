#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/files/stream_size.hpp"

using namespace norvanta;

namespace {

// A stream's size is a hint only within what the machine could hold: a directory opened as a
// file reports 2^63 - 1, and reserving that would fail before a byte is read.
TEST(RemainingSizeHint, TrustedOnlyWithinMemory) {
  std::istringstream text("0123456789");
  text.seekg(3);
  EXPECT_EQ(files::RemainingSizeHint(text), std::optional<std::size_t>(7));
  EXPECT_EQ(text.tellg(), std::istream::pos_type(3)) << "the position moved";
  std::ifstream directory("/", std::ios::binary);
  if (directory) {
    EXPECT_EQ(files::RemainingSizeHint(directory), std::nullopt);
  }
}

}  // namespace
