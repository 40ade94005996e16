#pragma once
// Pieces of a file's bytes or of a stream's decoded data, held without the rest: for the few
// places that read a document again where qpdf read it (a dictionary qpdf noted, an object
// stream's list of the objects it holds), so that a stream that decodes to gigabytes costs no
// more memory than the pieces asked for. Overlapping pieces are held once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::syntax {

// `count` bytes from `offset`.
struct DataRange {
  size_t offset = 0;
  size_t count = 0;
};

class DataPieces {
 public:
  // The union of `ranges`: in order, merged where they overlap or touch.
  static std::vector<DataRange> Union(std::vector<DataRange> ranges);
  // How many bytes holding `ranges` takes (the size of their union).
  static size_t HeldSize(const std::vector<DataRange>& ranges);

  // The union of `ranges` of what `read` gives (up to `count` bytes from `offset`, fewer at the
  // end).
  static DataPieces Read(const std::function<std::string(int64_t offset, size_t count)>& read,
                         const std::vector<DataRange>& ranges);
  // The union of `ranges` of `stream`'s data, decoded as qpdf decodes an object stream to read
  // the objects it holds: the data before a range is decoded and passed over, and the decoding
  // stops at the end of the last range. None when `stream` is no stream or its data cannot be
  // decoded as far as the ranges reach. qpdf raises no warning of its own for the reading.
  static std::optional<DataPieces> Decoded(QPDFObjectHandle stream, const std::vector<DataRange>& ranges);

  // The bytes of `range`, one of the ranges held: fewer at the data's end, none past it.
  std::string_view Of(const DataRange& range) const;

 private:
  std::map<size_t, std::string> parts_;  // the union's parts, by offset
};

}  // namespace norvanta::pdf::syntax
