// The chunk form of a stored document. Whatever decodes must be exactly its chunks written back
// to back again; and the input cut into fields, each written as a record, must decode to them.
#include "archive/client/chunks.hpp"
#include "fuzz_support.hpp"

namespace {

std::string Record(std::string_view chunk) {
  const auto n = static_cast<std::uint32_t>(chunk.size());
  std::string out(norvanta::archive::client::kChunkMagic);
  out += '\x01';
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += chunk;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const std::string_view input = fuzz::Text(data, size);
  if (auto chunks = archive::client::DecodeChunks(Context(), input)) {
    std::string again;
    for (const std::string_view chunk : *chunks) again += Record(chunk);
    fuzz::Require(again == input, "decoded chunks written back give the input");
  }

  std::vector<std::string_view> pieces;
  std::string written;
  for (std::string_view rest = input;;) {
    const std::size_t at = rest.find('\n');
    pieces.push_back(rest.substr(0, at));
    written += Record(pieces.back());
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  auto decoded = archive::client::DecodeChunks(Context(), written);
  fuzz::Require(decoded.has_value(), "written records decode", decoded ? "" : decoded.error().Text());
  fuzz::Require(decoded->size() == pieces.size(), "every record decodes to one chunk");
  std::size_t i = 0;
  for (const std::string_view chunk : *decoded) {
    fuzz::Require(i < pieces.size() && chunk == pieces[i], "a chunk decodes to what was written");
    ++i;
  }
  fuzz::Require(i == pieces.size(), "the walk gives every record");
  return 0;
}
