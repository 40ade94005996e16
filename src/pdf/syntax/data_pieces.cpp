#include "pdf/syntax/data_pieces.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include <qpdf/Pipeline.hh>

namespace norvanta::pdf::syntax {

namespace {

// Where a range ends, short of overflowing.
size_t End(const DataRange& r) { return r.offset + std::min(r.count, ~size_t{0} - r.offset); }

// Thrown by the capture once it holds every part, to end the decoding early.
struct Enough {};

// Keeps the bytes of the parts (a union: in order, apart) out of what the decoder writes into it.
class Capture : public Pipeline {
 public:
  Capture(const std::vector<DataRange>& parts, std::map<size_t, std::string>& held)
      : Pipeline("data pieces", nullptr), parts_(parts), held_(held) {
    for (const DataRange& part : parts_) held_[part.offset];
    whole_ = parts_.empty();
  }

  void write(unsigned char const* data, size_t len) override {
    const size_t from = at_;
    at_ += len;
    for (; next_ < parts_.size(); ++next_) {
      const DataRange& part = parts_[next_];
      const size_t begin = std::max(from, part.offset);
      const size_t end = std::min(at_, End(part));
      if (begin < end) held_[part.offset].append(reinterpret_cast<const char*>(data) + (begin - from), end - begin);
      if (End(part) > at_) break;  // the part goes on in the next write
    }
    if (next_ == parts_.size()) {
      whole_ = true;
      throw Enough();
    }
  }
  void finish() override {}

  // True once every part is held: the decoding was ended on purpose.
  bool whole() const { return whole_; }

 private:
  const std::vector<DataRange>& parts_;
  std::map<size_t, std::string>& held_;
  size_t next_ = 0;  // the first part not yet whole
  size_t at_ = 0;
  bool whole_ = false;
};

}  // namespace

std::vector<DataRange> DataPieces::Union(std::vector<DataRange> ranges) {
  std::erase_if(ranges, [](const DataRange& r) { return r.count == 0; });
  std::sort(ranges.begin(), ranges.end(), [](const DataRange& a, const DataRange& b) { return a.offset < b.offset; });
  std::vector<DataRange> merged;
  for (const DataRange& r : ranges) {
    if (!merged.empty() && r.offset <= End(merged.back())) {
      merged.back().count = std::max(End(merged.back()), End(r)) - merged.back().offset;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

size_t DataPieces::HeldSize(const std::vector<DataRange>& ranges) {
  size_t size = 0;
  for (const DataRange& part : Union(ranges)) size += part.count;
  return size;
}

DataPieces DataPieces::Read(const std::function<std::string(int64_t offset, size_t count)>& read,
                            const std::vector<DataRange>& ranges) {
  DataPieces pieces;
  for (const DataRange& part : Union(ranges)) {
    pieces.parts_[part.offset] = read(static_cast<int64_t>(part.offset), part.count);
  }
  return pieces;
}

std::optional<DataPieces> DataPieces::Decoded(QPDFObjectHandle stream, const std::vector<DataRange>& ranges) {
  if (!stream.isStream()) return std::nullopt;
  const std::vector<DataRange> parts = Union(ranges);
  DataPieces pieces;
  Capture capture(parts, pieces.parts_);
  if (capture.whole()) return pieces;
  bool decoded = false;
  try {
    // Without warnings: the reading is this program's own, not the document's. qpdf ends its work
    // at the capture's exception and reports a failure, which the capture tells apart from one of
    // the data.
    decoded = stream.pipeStreamData(&capture, 0, qpdf_dl_specialized, /*suppress_warnings=*/true);
  } catch (const Enough&) {
    decoded = true;
  } catch (const std::exception&) {
    decoded = false;
  }
  if (!decoded && !capture.whole()) return std::nullopt;
  return pieces;
}

std::string_view DataPieces::Of(const DataRange& range) const {
  // The part that holds the range starts at or before it.
  auto part = parts_.upper_bound(range.offset);
  if (part == parts_.begin()) return {};
  part = std::prev(part);
  const size_t skip = range.offset - part->first;
  if (skip >= part->second.size()) return {};
  return std::string_view(part->second).substr(skip, range.count);
}

}  // namespace norvanta::pdf::syntax
