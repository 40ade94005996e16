#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "pdf/reader/stream_input.hpp"

namespace norvanta::pdf::reader {
namespace {

// A stream that can neither seek nor tell its size, handing out a few bytes at a time.
class TrickleBuffer : public std::streambuf {
 public:
  explicit TrickleBuffer(std::string data) : data_(std::move(data)) {}

 protected:
  int_type underflow() override {
    if (at_ >= data_.size()) return traits_type::eof();
    const size_t n = std::min<size_t>(7, data_.size() - at_);
    char* start = data_.data() + at_;
    setg(start, start, start + n);
    at_ += n;
    return traits_type::to_int_type(*start);
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

// The observer sees every byte once, in order, each piece where it lies in the result; a
// stream longer than it told (here: one that can't tell) is announced with an empty piece
// before the bytes move, and the pieces after it lie in the final buffer.
TEST(ReaderStreamInput, ObserverSeesEveryPieceInPlace) {
  std::string data;
  for (int i = 0; data.size() < (3u << 20); ++i) data += std::to_string(i) + ",";

  struct Case {
    const char* name;
    bool seekable;
  };
  for (const Case c : {Case{"seekable", true}, Case{"unseekable", false}}) {
    SCOPED_TRACE(c.name);
    std::istringstream seekable(data);
    TrickleBuffer trickle(data);
    std::istream unseekable(&trickle);
    std::istream& in = c.seekable ? static_cast<std::istream&>(seekable) : unseekable;

    std::string out;
    std::string seen;       // the pieces since the last flush, copied as they came
    std::string confirmed;  // pieces flushed before the bytes moved
    std::vector<std::pair<const char*, size_t>> since_flush;
    int flushes = 0;
    ASSERT_TRUE(ReadWholeStreamInto(Context(), in, out, 0, [&](std::string_view piece) {
      if (piece.empty()) {
        ++flushes;
        confirmed += seen;
        seen.clear();
        since_flush.clear();
        return;
      }
      seen += piece;
      since_flush.emplace_back(piece.data(), piece.size());
    }));
    EXPECT_EQ(out, data);
    EXPECT_EQ(confirmed + seen, data);
    EXPECT_EQ(flushes > 0, !c.seekable);
    // The pieces since the last flush still lie where they were reported.
    size_t offset = confirmed.size();
    for (const auto& [at, size] : since_flush) {
      ASSERT_EQ(at, out.data() + offset);
      offset += size;
    }
    EXPECT_EQ(offset, out.size());
  }
}

// Room asked for behind the bytes is there, so appending that much doesn't move them.
TEST(ReaderStreamInput, SpareRoomKeepsTheBytesInPlace) {
  std::istringstream in(std::string(100000, 'x'));
  std::string out;
  ASSERT_TRUE(ReadWholeStreamInto(Context(), in, out, 5000, nullptr));
  const char* before = out.data();
  out.append(5000, 'y');
  EXPECT_EQ(out.data(), before);
}

}  // namespace
}  // namespace norvanta::pdf::reader
