/*
 * Holds the piecewise reader and writer to the results of the whole-document functions. What
 * EncryptingReader produces is opened by DecryptFile, and what EncryptFile produces is fed to
 * DecryptingWriter, so neither streaming class is checked only against itself. Document sizes are
 * crossed with buffer sizes to put cuts inside the header and on both sides of block edges.
 * Failures must carry the same text on both routes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/crypt/archive_stream.hpp"

using namespace norvanta;
using namespace norvanta::pdf::crypt;

namespace {

const std::string kStreamKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Deterministic content that does not simply repeat every 256 bytes, so a keystream position that
// slips between pieces changes the result.
std::string PatternedDocument(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 131 + i / 7);
  return out;
}

// Sizes around the keystream's 64-byte blocks, which start 32 bytes before the document.
const std::vector<std::size_t> kDocumentSizes = {0, 1, 31, 32, 33, 63, 64, 95, 96, 97, 65536 + 32, 300001};
// Buffers smaller than the header, unaligned and larger than the blocks.
const std::vector<std::size_t> kPieceSizes = {1, 7, 41, 64, 1000, 70000};

std::string ReadEncrypted(EncryptingReader& reader, std::size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  while (std::size_t n = reader.Read(buffer)) out.append(buffer.data(), n);
  // Only the n bytes just read are taken; the rest of the buffer may still hold an earlier piece.
  return out;
}

Result<std::string> OpenWhole(const std::string& encrypted, std::string_view key = kStreamKey) {
  std::istringstream in(encrypted);
  return DecryptFile(Context(), in, key, "", "");
}

TEST(EncryptingReader, GivesTheEncryptedFormThatOpensToTheDocumentInAnyBuffers) {
  // With the 32-byte lead, a 32-byte document ends exactly on the first block edge (32 + 32 = 64)
  // and a 96-byte one on the second (32 + 96 = 128). The neighbouring sizes fall just short of an
  // edge or just past it.
  for (std::size_t size : kDocumentSizes) {
    const std::string document = PatternedDocument(size);
    auto reader = EncryptingReader::Make(Context(), document, kStreamKey);
    ASSERT_TRUE(reader) << reader.error().Text();
    // The size is known before anything is read.
    ASSERT_EQ((*reader)->Size(), size + kArchiveHeaderSize);
    std::string first;
    for (std::size_t piece : kPieceSizes) {
      (*reader)->Rewind();
      const std::string encrypted = ReadEncrypted(**reader, piece);
      // The first pass is the reference for the later ones. Rewinding must therefore repeat the
      // same bytes, nonce included, where a new nonce would change nearly all of them.
      if (first.empty()) first = encrypted;
      EXPECT_TRUE(encrypted == first) << size << " bytes read " << piece << " at a time";
    }
    auto opened = OpenWhole(first);
    ASSERT_TRUE(opened) << size << ": " << opened.error().Text();
    EXPECT_TRUE(*opened == document) << size;
  }
}

TEST(EncryptingReader, RefusesKeysOfAnotherSize) {
  for (std::string key : {kStreamKey.substr(2), kStreamKey + "20", std::string()}) {
    // The key is refused when the reader is made, before any byte could be read.
    auto reader = EncryptingReader::Make(Context(), "x", key);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().Text(), "key must be 32 bytes");
  }
}

// The document as DecryptingWriter hands it on, the encrypted form written `piece` bytes at a
// time; the failure of Write or Finish instead.
Result<std::string> DecryptPieces(const std::string& encrypted, std::size_t piece, std::string_view key = kStreamKey) {
  std::string plain;
  auto writer = NV_TRY(DecryptingWriter::Make(key, [&](std::string_view bytes) -> Status {
    plain += bytes;
    return {};
  }));
  // substr shortens the last piece by itself. For an empty encrypted form the loop does not run at
  // all, and the error has to come from Finish.
  for (std::size_t at = 0; at < encrypted.size(); at += piece) {
    NV_TRY(writer->Write(std::string_view(encrypted).substr(at, piece)));
  }
  // The writer cannot know which piece is the last, so the authenticator can be judged only here.
  // The sink has been given bytes before that, and they count as the document only once Finish
  // succeeds, which is why the text is returned after it.
  NV_TRY(writer->Finish());
  return plain;
}

TEST(DecryptingWriter, HandsOnTheDocumentOfAnEncryptedFormWrittenInAnyPieces) {
  for (std::size_t size : kDocumentSizes) {
    const std::string document = PatternedDocument(size);
    std::istringstream in(document);
    auto encrypted = EncryptFile(Context(), in, kStreamKey);
    ASSERT_TRUE(encrypted);
    for (std::size_t piece : kPieceSizes) {
      auto plain = DecryptPieces(*encrypted, piece);
      ASSERT_TRUE(plain) << size << " bytes written " << piece << " at a time: " << plain.error().Text();
      EXPECT_TRUE(*plain == document) << size << " bytes written " << piece << " at a time";
    }
  }
}

TEST(DecryptingWriter, FailsAsTheWholeDecryptionDoes) {
  std::istringstream in(PatternedDocument(5000));
  const std::string encrypted = *EncryptFile(Context(), in, kStreamKey);
  std::string changed = encrypted;
  // Of the 5041 bytes the first 41 are header, so byte 3000 is ciphertext well inside the
  // document.
  changed[3000] ^= 1;
  std::string method_one = encrypted;
  method_one[0] = 1;
  struct Case {
    const char* name;
    std::string encrypted;
    std::string key;
  } cases[] = {
      {"empty", "", kStreamKey},
      {"header only in part", encrypted.substr(0, 40), kStreamKey},
      {"method 1", method_one, kStreamKey},
      {"changed byte", changed, kStreamKey},
      {"last byte missing", encrypted.substr(0, encrypted.size() - 1), kStreamKey},
      {"wrong key", encrypted, std::string(64, 'a')},
      {"31-byte key", encrypted, kStreamKey.substr(2)},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 7 bytes split the header over several writes, which must not change the
    // error that is reported.
    for (std::size_t piece : kPieceSizes) {
      auto streamed = DecryptPieces(c.encrypted, piece, c.key);
      // The expected message is taken from the whole decryption instead of being spelled out, so
      // the two routes cannot drift apart unnoticed.
      auto whole = OpenWhole(c.encrypted, c.key);
      ASSERT_FALSE(streamed) << c.name;
      ASSERT_FALSE(whole) << c.name;
      EXPECT_EQ(streamed.error().Text(), whole.error().Text()) << c.name << ", " << piece << " at a time";
    }
  }
}

TEST(DecryptingWriter, ASinkFailureEndsTheWrite) {
  std::istringstream in(PatternedDocument(100));
  const std::string encrypted = *EncryptFile(Context(), in, kStreamKey);
  auto writer = DecryptingWriter::Make(kStreamKey, [](std::string_view) -> Status { return Fail("enough"); });
  ASSERT_TRUE(writer);
  // The whole encrypted form goes in with one call and Finish is never reached, so the sink's own
  // error has to come back from Write.
  auto written = (*writer)->Write(encrypted);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "enough");
}

}  // namespace
