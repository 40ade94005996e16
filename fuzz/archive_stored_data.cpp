// The stored data of an archived document opened where it lies (as a fetch holds it) and as it
// arrives in pieces (as a comparison reads it): both must give the same document, or both fail
// (not always for the same reason first: held whole, the records are all read before any piece
// is opened). The input's first byte chooses the size of the pieces; the rest is taken as stored
// data as it is, and, cut into lines, each line encrypted under a fixed key as one piece (in the
// chunk form when there is more than one), which must open to the lines joined.
#include <sstream>

#include "archive/client/stored_data.hpp"
#include "fuzz_support.hpp"
#include "pdf/crypt/archive_cipher.hpp"

namespace {

using namespace norvanta;

constexpr char kHexKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// "document:" and the document of the stored data, or "failure", opened where it lies.
std::string InPlace(std::string data) {
  archive::client::defaultDigitalArchivePdfProcessor processor;
  auto opened = archive::client::DecryptStoredData(Context(), processor, data, kHexKey);
  return opened ? "document:" + data : "failure";
}

// The same, the data handed in pieces of `piece` bytes as it would arrive.
std::string AsItArrives(std::string_view data, std::size_t piece) {
  archive::client::defaultDigitalArchivePdfProcessor processor;
  std::string plain;
  archive::client::StoredDataReader reader(Context(), processor, kHexKey, [&](std::string_view bytes) -> Status {
    plain += bytes;
    return {};
  });
  for (std::size_t at = 0; at < data.size(); at += piece) {
    if (auto written = reader.Write(data.substr(at, piece)); !written) return "failure";
  }
  if (auto finished = reader.Finish(); !finished) return "failure";
  return "document:" + plain;
}

std::string Record(std::string_view piece) {
  const auto n = static_cast<std::uint32_t>(piece.size());
  std::string out("NVT\x01");
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  out += piece;
  return out;
}

std::string Sealed(std::string_view plain) {
  std::istringstream in{std::string(plain)};
  auto sealed = pdf::crypt::EncryptFile(Context(), in, kHexKey);
  fuzz::Require(sealed.has_value(), "encrypting under a valid key");
  return *sealed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::string_view input = fuzz::Text(data + 1, size - 1);

  const std::string as_is = InPlace(std::string(input));
  fuzz::Require(AsItArrives(input, piece) == as_is, "the data as it arrives opens as where it lies", as_is);

  std::vector<std::string_view> lines;
  std::string joined;
  for (std::string_view rest = input;;) {
    const std::size_t at = rest.find('\n');
    lines.push_back(rest.substr(0, at));
    joined += lines.back();
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  std::string stored;
  if (lines.size() == 1) {
    stored = Sealed(lines.front());
  } else {
    for (std::string_view line : lines) stored += Record(Sealed(line));
  }
  const std::string want = "document:" + joined;
  fuzz::Require(InPlace(stored) == want, "the lines' pieces open where they lie", InPlace(stored));
  fuzz::Require(AsItArrives(stored, piece) == want, "the lines' pieces open as they arrive");
  return 0;
}
