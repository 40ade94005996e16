/*
 * Feeds streams of framed records to DecodeChunks in one go and to ChunkReader in pieces, and
 * demands the same records or the same error from both. RecordsOf hides which decoder runs, and
 * the tests call it for each size in kChunkPieces, so a reader that loses its place where a header
 * or its data is cut gives a different result. Good input is judged by the joined data of its
 * records, damaged input by the structured error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/client/chunks.hpp"
#include "platform/errors/error.hpp"

using namespace norvanta;
using namespace norvanta::archive::client;
using namespace std::string_literals;

namespace {

// One record: magic, version byte, big-endian length, data.
std::string Record(const std::string& data, char version = 1) {
  // The s suffix makes this a std::string, so + appends the version byte; a bare literal plus a
  // char would move a pointer instead.
  std::string out = "NVT"s + version;
  auto n = static_cast<std::uint32_t>(data.size());
  // Most significant byte first: a size of 5 gives 00 00 00 05.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + data;
}

// The records a ChunkReader hands on for `input` written `piece` bytes at a time (0: whole,
// through DecodeChunks), each record's data joined.
Result<std::vector<std::string>> RecordsOf(const std::string& input, std::size_t piece) {
  // Zero cannot reach the loop below, which would never advance by it.
  if (piece == 0) {
    auto chunks = NV_TRY(DecodeChunks(Context(), input));
    return std::vector<std::string>(chunks.begin(), chunks.end());
  }
  std::vector<std::string> records;
  bool open = false;
  // The begin callback opens an entry even if no data follows, which is how an empty record shows
  // up as "". Data for one record may come in several calls, so it is appended to the last entry.
  ChunkReader reader(Context(), {[&](std::size_t) -> Status {
                                   records.emplace_back();
                                   open = true;
                                   return {};
                                 },
                                 [&](std::string_view data) -> Status {
                                   records.back() += data;
                                   return {};
                                 },
                                 [&]() -> Status {
                                   open = false;
                                   return {};
                                 }});
  for (std::size_t at = 0; at < input.size(); at += piece) {
    NV_TRY(reader.Write(std::string_view(input).substr(at, piece)));
  }
  // Write cannot tell a pause between pieces from the end of the input; Finish is where a
  // half-read record turns into an error.
  NV_TRY(reader.Finish());
  EXPECT_FALSE(open) << "a record was begun and not ended";
  return records;
}

// Whole, a byte at a time and in pieces that split headers and data alike.
const std::size_t kChunkPieces[] = {0, 1, 5};

TEST(DecodeChunks, SplitsRecordsInOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> chunks;
  };
  // The header is a separate literal because a hex escape takes in all hex digits after it:
  // "\x05abcde" would be one escape.
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"one record", "NVT\x01\x00\x00\x00\x05"s + "abcde", {"abcde"}},
      {"two records", Record("abcde") + Record("\0xy"s), {"abcde", "\0xy"s}},
      {"empty record in between", Record("a") + Record("") + Record("b"), {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : kChunkPieces) {
      auto got = RecordsOf(c.input, piece);
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.chunks) << c.name << ", " << piece << " at a time";
    }
  }
}

TEST(DecodeChunks, RefusesDamagedRecordsWithTheirMessage) {
  struct Case {
    const char* name;
    std::string input;
    std::string message;
    bool has_cause;
  };
  // Input that ends too early carries a cause, a wrong value does not. In the last case the header
  // takes 8 bytes, so 17 bytes leave 9 of the 10 announced.
  const std::vector<Case> cases = {
      {"stray bytes after a record", Record("abcde") + "NV", "Unable to read magic bytes", true},
      {"wrong magic", "XYZ\x01\0\0\0\0"s, "Unexpected magic bytes: XYZ", false},
      {"ends after the magic", "NVT", "Unable to read version", true},
      {"version 2", Record("a", 2), "Unsupported header version: 2", false},
      {"version 0x80 is signed", Record("a", '\x80'), "Unsupported header version: -128", false},
      {"version 0xff is signed", Record("a", '\xff'), "Unsupported header version: -1", false},
      {"short length", "NVT\x01\x00\x00"s, "Unable to read size", true},
      {"one data byte missing", Record("0123456789").substr(0, 17), "Unable to read data", true},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : kChunkPieces) {
      auto got = RecordsOf(c.input, piece);
      ASSERT_FALSE(got) << c.name;
      auto e = errors::GetError(got.error());
      ASSERT_TRUE(e) << c.name << ": " << got.error().Text();
      EXPECT_EQ(e->Code, "da_packet_decoding_failed") << c.name;
      EXPECT_EQ(e->Message, c.message) << c.name << ", " << piece << " at a time";
      EXPECT_EQ(static_cast<bool>(e->Cause), c.has_cause) << c.name;
    }
  }
}

TEST(DecodeChunks, HugeOrNegativeLengthsFailBeforeAllocating) {
  // 2 GiB - 1 announced with three bytes of data, and a negative length: both fail at once
  // instead of reserving the announced size.
  for (std::string length : {"\x7f\xff\xff\xff"s, "\x80\x00\x00\x00"s, "\xff\xff\xff\xff"s}) {
    for (std::size_t piece : kChunkPieces) {
      // Read as signed 32-bit numbers the lengths are 2147483647, -2147483648 and -1.
      auto got = RecordsOf("NVT\x01"s + length + "abc", piece);
      ASSERT_FALSE(got);
      auto e = errors::GetError(got.error());
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Code, "da_packet_decoding_failed");
    }
  }
}

}  // namespace
