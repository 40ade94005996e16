// Pieces of a stream's decoded data, read without the rest.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/data_pieces.hpp"

namespace norvanta::pdf::syntax {
namespace {

std::string Deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 9),
            Z_OK);
  out.resize(size);
  return out;
}

// A Flate stream whose data is `raw` as it stands in the file.
QPDFObjectHandle FlateStream(QPDF& q, const std::string& raw) {
  QPDFObjectHandle stream = q.newStream();
  stream.replaceStreamData(raw, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

// Each range gives its bytes of the decoded data (fewer at its end, none past it), whatever the
// order of the ranges and however they overlap.
TEST(SyntaxDataPieces, RangesGiveTheirBytesOfTheDecodedData) {
  QPDF q;
  q.emptyPDF();
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += std::to_string(i) + ' ';
  QPDFObjectHandle stream = FlateStream(q, Deflated(data));
  const std::vector<DataRange> ranges = {
      {250000, 100},        {0, 10}, {5, 10}, {15, 5}, {100000, 70000}, {120000, 10}, {data.size() - 4, 100},
      {data.size() + 9, 5},
  };
  auto pieces = DataPieces::Decoded(stream, ranges);
  ASSERT_TRUE(pieces);
  for (const DataRange& r : ranges) {
    SCOPED_TRACE(r.offset);
    const std::string want = r.offset < data.size() ? data.substr(r.offset, r.count) : "";
    EXPECT_EQ(pieces->Of(r), want);
  }
  // Held once where they overlap or touch: [0, 20), [100000, 170000), 100 at 250000, and the
  // two at the end together.
  EXPECT_EQ(DataPieces::HeldSize(ranges), 20 + 70000 + 100 + 100);
  EXPECT_EQ(q.numWarnings(), 0u);
}

// Data given a block at a time, counting the blocks asked for.
class CountedData : public QPDFObjectHandle::StreamDataProvider {
 public:
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kBlocks = 4096;  // 16 MiB
  void provideStreamData(QPDFObjGen const&, Pipeline* pipeline) override {
    const std::string block(kBlock, 'a');
    for (given = 0; given < kBlocks;) {
      ++given;
      pipeline->write(reinterpret_cast<const unsigned char*>(block.data()), block.size());
    }
    pipeline->finish();
  }
  size_t given = 0;
};

// Decoding stops at the end of the last range: the data after it is never asked for. Data that
// cannot be decoded gives no pieces. qpdf raises no warning for either.
TEST(SyntaxDataPieces, DecodingStopsAfterTheLastRange) {
  QPDF q;
  q.emptyPDF();
  auto data = std::make_shared<CountedData>();
  QPDFObjectHandle stream = q.newStream();
  stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  auto start = DataPieces::Decoded(stream, {{0, 10}, {3 * CountedData::kBlock, 10}});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->Of({3 * CountedData::kBlock, 10}), std::string(10, 'a'));
  EXPECT_EQ(data->given, 4u);
  auto beyond = DataPieces::Decoded(stream, {{CountedData::kBlock * CountedData::kBlocks - 5, 10}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->Of({CountedData::kBlock * CountedData::kBlocks - 5, 10}), std::string(5, 'a'));
  EXPECT_EQ(data->given, CountedData::kBlocks);

  EXPECT_FALSE(DataPieces::Decoded(FlateStream(q, "not deflated data"), {{0, 10}}));
  EXPECT_FALSE(DataPieces::Decoded(q.getRoot(), {{0, 10}}));
  EXPECT_EQ(q.numWarnings(), 0u);
}

}  // namespace
}  // namespace norvanta::pdf::syntax
