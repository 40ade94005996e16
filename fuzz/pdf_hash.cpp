// Whole-document hashes: the streamed one-pass digests must equal the digests of the bytes.
#include <sstream>

#include "fuzz_support.hpp"
#include "pdf/reader/document_hash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::istringstream in{std::string(fuzz::Text(data, size))};
  auto hashes = pdf::reader::Hash(Context(), in);
  fuzz::Require(hashes.has_value(), "a stream in memory always hashes");
  auto keccak = pdf::reader::hashKeccak256({data, size});
  auto sha512 = pdf::reader::hashSha512({data, size});
  fuzz::Require(keccak && keccak->size() == 66 && sha512 && sha512->size() == 130, "digest lengths");
  std::string values;
  for (const auto& hash : *hashes) values += hash.Value + " ";
  fuzz::Require(values == *keccak + " " + *sha512 + " ", "streamed digests equal the digests", values);
  return 0;
}
