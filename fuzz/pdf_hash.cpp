// Whole-document hashes: the streamed one-pass digests must equal the digests of the bytes, and
// a document read into memory while it is hashed holds the bytes and those same hashes.
#include <sstream>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/reader/document_hash.hpp"

// Hashes the same bytes by four routes (streamed, whole digests, read into memory, handed over as
// a string) and requires one result from all. The joined text in `values` is the reference for the
// later routes. No input is turned away early, so the empty one must pass every check too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  std::istringstream in{std::string(fuzz::Text(data, size))};
  auto hashes = pdf::reader::Hash(Context(), in);
  fuzz::Require(hashes.has_value(), "a stream in memory always hashes");
  auto keccak = pdf::reader::hashKeccak256({data, size});
  auto sha512 = pdf::reader::hashSha512({data, size});
  // Two characters more than the hex digits of each digest: 2 + 2 * 32 = 66 and 2 + 2 * 64 = 130.
  fuzz::Require(keccak && keccak->size() == 66 && sha512 && sha512->size() == 130, "digest lengths");
  std::string values;
  // Joining the values checks count and order as well: Keccak-256 first, SHA-512 second, nothing
  // after.
  for (const auto& hash : *hashes) values += hash.Value + " ";
  fuzz::Require(values == *keccak + " " + *sha512 + " ", "streamed digests equal the digests", values);

  // A new stream, because `in` was already consumed by the first hashing.
  std::istringstream again{std::string(fuzz::Text(data, size))};
  auto held = pdf::reader::ReadHashed(Context(), again, 1024);
  fuzz::Require(held.has_value(), "a stream in memory always reads hashed");
  fuzz::Require((*held)->view() == fuzz::Text(data, size), "the bytes read are the stream's");
  std::string held_values;
  for (const auto& hash : (*held)->Hashes()) held_values += hash.Value + " ";
  fuzz::Require(held_values == values, "hashes made while reading equal the streamed ones", held_values);
  fuzz::Require((*held)->States() && (*held)->States()->Size() == size, "the digest states are after every byte");
  auto taken = pdf::reader::HashHeld(std::string(fuzz::Text(data, size)), 1024);
  fuzz::Require(taken.has_value() && (*taken)->view() == fuzz::Text(data, size), "bytes taken over stay as they were");
  std::string taken_values;
  for (const auto& hash : (*taken)->Hashes()) taken_values += hash.Value + " ";
  fuzz::Require(taken_values == values, "hashes of bytes taken over equal the streamed ones", taken_values);
  return 0;
}
