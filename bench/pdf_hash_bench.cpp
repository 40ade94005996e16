// Whole-document hashing (Keccak-256 and SHA-512 in one pass over a stream) against the two
// digests run by their libraries alone over the same bytes in memory.
//
// Counters: bytes_per_second, and peak_rss_per_file_size: the process's peak resident memory
// divided by the document size (the document buffer itself counts once).
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <spanstream>
#include <string>

#include <benchmark/benchmark.h>
#include <cryptopp/keccak.h>
#include <openssl/evp.h>

#include "pdf/reader/document_hash.hpp"
#include "pdf/signing/norvanta_hasher.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/keccak.hpp"

namespace {

constexpr std::size_t kDocumentSize = 200u << 20;

const std::string& Document() {
  static const std::string data = [] {
    std::string d(kDocumentSize, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15;
    for (std::size_t i = 0; i < d.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      for (std::size_t k = 0; k < 8 && i + k < d.size(); ++k) d[i + k] = static_cast<char>(x >> (8 * k));
    }
    return d;
  }();
  return data;
}

double PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDocumentSize));
  state.counters["peak_rss_per_file_size"] = PeakRssBytes() / static_cast<double>(kDocumentSize);
}

void BM_WholeDocumentHash(benchmark::State& state) {
  const std::string& doc = Document();
  norvanta::Context ctx;
  for (auto _ : state) {
    std::ispanstream in(std::span<const char>(doc.data(), doc.size()));
    auto hashes = norvanta::pdf::reader::Hash(ctx, in);
    if (!hashes) state.SkipWithError(hashes.error().Text().c_str());
    benchmark::DoNotOptimize(hashes);
  }
  Finish(state);
}

void BM_LibrariesAlone(benchmark::State& state) {
  const std::string& doc = Document();
  const auto* bytes = reinterpret_cast<const unsigned char*>(doc.data());
  for (auto _ : state) {
    std::array<unsigned char, 64> sha{};
    unsigned int sha_size = 0;
    EVP_Digest(bytes, doc.size(), sha.data(), &sha_size, EVP_sha512(), nullptr);
    std::array<unsigned char, 32> keccak{};
    CryptoPP::Keccak_256().CalculateDigest(keccak.data(), bytes, doc.size());
    benchmark::DoNotOptimize(sha);
    benchmark::DoNotOptimize(keccak);
  }
  Finish(state);
}

// One Keccak-256 pass alone (the platform's, which the whole-document hash uses): the whole-document hash, whose two
// digests run side by side on two threads, should cost at most 1.15 times this.
void BM_Keccak256Alone(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto keccak = norvanta::crypto::Keccak256(std::string_view(doc));
    benchmark::DoNotOptimize(keccak);
  }
  Finish(state);
}

// The signature's range digests (SHA-512 and SHA-256, one on each thread) against SHA-512 alone.
void BM_RangeDigests(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    norvanta::pdf::signing::NorvantaHasher digest;
    auto written = digest.Write(std::string_view(doc));
    if (!written) state.SkipWithError(written.error().Text().c_str());
    auto sha512 = digest.Sha512Hex();
    auto sha256 = digest.Sha256Hex();
    benchmark::DoNotOptimize(sha512);
    benchmark::DoNotOptimize(sha256);
  }
  Finish(state);
}

void BM_Sha512Alone(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    std::array<unsigned char, 64> sha{};
    unsigned int sha_size = 0;
    EVP_Digest(doc.data(), doc.size(), sha.data(), &sha_size, EVP_sha512(), nullptr);
    benchmark::DoNotOptimize(sha);
  }
  Finish(state);
}

BENCHMARK(BM_Keccak256Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Sha512Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_RangeDigests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LibrariesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WholeDocumentHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
