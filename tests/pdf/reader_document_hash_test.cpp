#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/model/hash.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "reader_fixtures.hpp"

using namespace norvanta;
using namespace norvanta::pdf;
using namespace norvanta::pdf::reader;
using namespace norvanta::pdf::reader_test;

namespace {

// A plain Keccak-256 (Keccak-f[1600], rate 136 bytes, padding 0x01 ... 0x80), written from the
// permutation's definition to check the library-backed hashing against.
std::string ReferenceKeccak256(const std::string& data) {
  static constexpr std::uint64_t kRound[24] = {
      0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
      0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
      0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
      0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
      0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};
  static constexpr int kRot[5][5] = {
      {0, 36, 3, 41, 18}, {1, 44, 10, 45, 2}, {62, 6, 43, 15, 61}, {28, 55, 25, 21, 56}, {27, 20, 39, 8, 14}};
  auto rotl = [](std::uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); };
  std::uint64_t a[5][5] = {};  // a[x][y]
  auto permute = [&] {
    for (int round = 0; round < 24; ++round) {
      std::uint64_t c[5], d[5], b[5][5];
      for (int x = 0; x < 5; ++x) c[x] = a[x][0] ^ a[x][1] ^ a[x][2] ^ a[x][3] ^ a[x][4];
      for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) a[x][y] ^= d[x];
      for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) b[y][(2 * x + 3 * y) % 5] = rotl(a[x][y], kRot[x][y]);
      for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y) a[x][y] = b[x][y] ^ (~b[(x + 1) % 5][y] & b[(x + 2) % 5][y]);
      a[0][0] ^= kRound[round];
    }
  };
  constexpr std::size_t kRate = 136;
  std::string padded = data;
  padded += '\x01';
  while (padded.size() % kRate != 0) padded += '\0';
  padded.back() = static_cast<char>(padded.back() | 0x80);
  for (std::size_t block = 0; block < padded.size(); block += kRate) {
    for (std::size_t i = 0; i < kRate / 8; ++i) {
      std::uint64_t lane = 0;
      for (int k = 7; k >= 0; --k) lane = lane << 8 | static_cast<unsigned char>(padded[block + i * 8 + k]);
      a[i % 5][i / 5] ^= lane;
    }
    permute();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  for (std::size_t i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) {
      auto byte = static_cast<unsigned>(a[i % 5][i / 5] >> (8 * k) & 0xff);
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DocumentHash, KeccakIsTheOriginalPaddingNotSha3) {
  const std::string empty_keccak = "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";
  EXPECT_EQ(*hashKeccak256({}), empty_keccak);
  EXPECT_EQ(ReferenceKeccak256(""), empty_keccak);
  EXPECT_EQ(*hashKeccak256(Span("abc")), "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(*hashSha512({}),
            "0xcf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(DocumentHash, OnePassMatchesIndependentDigestsAcrossChunkBoundaries) {
  // Sizes around the Keccak block (136 bytes) and the chunk the stream is read in (4 MiB).
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{135}, std::size_t{136}, std::size_t{137}, kChunk, kChunk + 1, 2 * kChunk + 137}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::istringstream in(data);
    auto hashes = Hash(Context(), in);
    ASSERT_TRUE(hashes) << size;
    ASSERT_EQ(hashes->size(), 2u);
    const std::string keccak = ReferenceKeccak256(data);
    EXPECT_EQ((*hashes)[0].Value, keccak) << size;
    EXPECT_EQ((*hashes)[1].Value, *hashSha512(Span(data))) << size;
    // The Keccak-256 alone, as the hash command reads it.
    std::istringstream again(data);
    EXPECT_EQ(HashKeccak256(Context(), again).value_or("failed"), keccak) << size;
    // Fed in pieces that straddle the blocks.
    crypto::Keccak256Hasher pieces;
    for (std::size_t at = 0; at < size; at += 97)
      pieces.Update(Span(data).subspan(at, std::min<std::size_t>(97, size - at)));
    EXPECT_EQ("0x" + encoding::HexEncode(pieces.Final()), keccak) << size;
  }
}

// A small document is read for its hashes through a buffer of about its size, not through the
// two chunks of 4 MiB a large one is read in: a request that hashes a one-page document holds
// little more than the page.
TEST(DocumentHash, ASmallDocumentIsReadThroughABufferOfItsSize) {
  if (!memory::HooksInstalled()) GTEST_SKIP() << "this build has no allocation hooks";
  auto budget = std::make_shared<memory::ByteBudget>(std::uint64_t{64} << 20);
  auto account =
      std::make_shared<memory::Account>(std::make_shared<memory::ByteAllowance>(budget, std::uint64_t{64} << 20));
  const std::string data(20000, 'x');
  {
    const memory::AccountScope scope(account);
    std::istringstream in(data);
    auto hashes = Hash(Context(), in);
    ASSERT_TRUE(hashes);
    EXPECT_EQ((*hashes)[0].Value, ReferenceKeccak256(data));
  }
  EXPECT_LT(account->Peak(), std::uint64_t{1} << 20);
}

TEST(DocumentHash, HashesOfAPdfMatchTheCommandLineTools) {
  pdf::test_support::ScratchDir dir;
  std::string pdf = MakePdfWithInfo({{"NorvantaSalt", "abc"}});
  auto sha = pdf::test_support::RunTool({"sha512sum", dir.Put("doc.pdf", pdf).string()});
  ASSERT_EQ(sha.status, 0) << sha.errors;
  const std::string& sha_out = sha.output;

  std::istringstream in(pdf);
  auto metadata = ExtractNorvantaMetadataFromDocument(Context(), in);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  const model::Hashes& hashes = metadata->Hashes;
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], (model::Hash{"whole_document", "Keccak256", ReferenceKeccak256(pdf)}));
  EXPECT_EQ(hashes[1].Source, "whole_document");
  EXPECT_EQ(hashes[1].Algorithm, "SHA-512");
  EXPECT_EQ(hashes[1].Value, "0x" + sha_out.substr(0, 128));
  EXPECT_EQ(hashes[0].Value.size(), 66u);
  EXPECT_EQ(hashes[1].Value.size(), 130u);
  EXPECT_EQ(metadata->Salt, "abc");
  // The stream was hashed from its start and is left at its end.
  EXPECT_TRUE(in.eof());
}

TEST(DocumentHash, HashReadsFromWhereTheStreamStands) {
  std::string data = "0123456789";
  std::istringstream in(data);
  in.seekg(4);
  auto hashes = Hash(Context(), in);
  ASSERT_TRUE(hashes);
  EXPECT_EQ((*hashes)[0].Value, ReferenceKeccak256("456789"));
}

// The digest `md` continued from a copy of `state` over `more`, as lower-case hex.
std::string Continued(const EVP_MD_CTX* state, const std::string& more) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = EVP_MD_CTX_copy_ex(ctx, state) == 1 && EVP_DigestUpdate(ctx, more.data(), more.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, out, &size) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? encoding::HexEncode(std::span<const std::uint8_t>(out, size)) : "digest failed";
}

std::string Fresh(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) return "digest failed";
  return encoding::HexEncode(std::span<const std::uint8_t>(out, size));
}

// The states kept after the pieces continue into the digests of those bytes and more, whatever
// the pieces' sizes (small ones hashed on one thread, large ones on two), and may be used more
// than once; the whole-document hashes stay those of the pieces alone.
TEST(DocumentHash, KeptStatesContinueIntoDigestsOfTheBytesAndMore) {
  std::string data(3 * (std::size_t{1} << 20) + 321, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  const struct {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> pieces;  // the sizes of all pieces but the last, which takes the rest
  } splits[] = {
      {"nothing", 0, {}},
      {"one small piece", 135, {}},
      {"small pieces", 5000, {1, 136}},
      {"large pieces", data.size(), {std::size_t{1} << 20, (std::size_t{1} << 20) + 7}},
      {"small then large", data.size(), {100}},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    const std::string bytes = data.substr(0, split.size);
    BackgroundHash hash(/*keep_states=*/true);
    std::size_t at = 0;
    for (std::size_t size : split.pieces) {
      hash.Add(std::string_view(bytes).substr(at, size));
      at += size;
    }
    hash.Add(std::string_view(bytes).substr(at));
    auto hashes = hash.Finish();
    ASSERT_TRUE(hashes) << hashes.error().Text();
    EXPECT_EQ((*hashes)[1].Value, "0x" + Fresh(EVP_sha512(), bytes));
    auto states = hash.States();
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states->Size(), bytes.size());
    for (const std::string more : {"", "the update appended to the document"}) {
      EXPECT_EQ(Continued(states->Sha256(), more), Fresh(EVP_sha256(), bytes + more));
      EXPECT_EQ(Continued(states->Sha512(), more), Fresh(EVP_sha512(), bytes + more));
    }
  }

  BackgroundHash without;
  without.Add("abc");
  ASSERT_TRUE(without.Finish());
  EXPECT_EQ(without.States(), nullptr);
}

// A document held in memory, read from a stream or taken over, holds the bytes with their hashes
// and digest states and the room asked for behind them; what runs meanwhile sees every byte and
// its failure is the hold's. Bytes taken over with room enough stay where they lie.
TEST(DocumentHash, DocumentsHeldInMemoryCarryTheirHashesAndRoom) {
  constexpr std::size_t kRoom = 1 << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{137}, (std::size_t{16} << 20) + 137}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::istringstream plain(data);
    const model::Hashes expected = Hash(Context(), plain).value();

    std::string seen;
    auto see = [&seen](std::string_view bytes) -> Status {
      seen = bytes;
      return {};
    };
    std::istringstream in(data);
    auto read = ReadHashed(Context(), in, kRoom, see);
    ASSERT_TRUE(read) << read.error().Text();
    std::string taken = data;
    taken.reserve(size + kRoom);
    const char* where = taken.data();
    auto held = HashHeld(std::move(taken), kRoom, see);
    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_EQ(seen, data);
    EXPECT_EQ((*held)->view().data(), where) << "bytes with room enough were copied";

    for (HashedDocument* document : {read->get(), held->get()}) {
      EXPECT_EQ(document->view(), data);
      EXPECT_EQ(document->Hashes(), expected);
      ASSERT_NE(document->States(), nullptr);
      EXPECT_EQ(document->States()->Size(), size);
      std::string bytes = std::move(*document).str();
      EXPECT_GE(bytes.capacity() - bytes.size(), kRoom);
    }
  }

  std::istringstream in("%PDF-1.7");
  auto refused = ReadHashed(Context(), in, 0, [](std::string_view) -> Status { return Fail("not processed"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "not processed");
  EXPECT_FALSE(HashHeld("%PDF-1.7", 0, [](std::string_view) -> Status { return Fail("not processed"); }));
}

TEST(DocumentHash, CancelledContextStopsHashing) {
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  std::istringstream in(std::string(1000, 'x'));
  EXPECT_FALSE(Hash(ctx, in));
}

}  // namespace
