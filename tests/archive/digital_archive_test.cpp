/*
 * Stores, fetches and compares encrypted documents through the archive client, with a fake service
 * in place of the real one. The fixture registers answers for locking, shortening and uploading; a
 * test adds the routes it needs, runs one operation and then reads the recorded requests. Uploaded
 * bodies are opened again with the key, which shows exactly which bytes were sealed. The key
 * reaches the client in the link's fragment, and the requests are checked for its hash instead.
 * Document streams are also checked afterwards, since callers go on reading them from the start.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/client/digital_archive.hpp"
#include "archive/client/nvta_client.hpp"
#include "archive_test_support.hpp"
#include "platform/urls/url.hpp"
#include "support/external_tool.hpp"

using namespace norvanta;
using namespace norvanta::archive_test;
using namespace norvanta::archive::client;

namespace {

// Frames data as one record: the magic, version 1 and the big-endian length. A length of 300000,
// for example, is written as 00 04 93 e0.
std::string Chunk(const std::string& data) {
  std::string out = "NVT\x01";
  auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + data;
}

// `size` bytes that differ from those of another seed.
std::string Filler(std::size_t size, int seed) {
  std::string out(size, '\0');
  // i * 31 alone repeats every 256 bytes; the i / 251 term shifts each repetition, so data that
  // lands 256 bytes off does not look right by chance. With seed 1 the first two bytes are 1 and
  // 32, and byte 251 is 103.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 + seed + i / 251);
  return out;
}

class DigitalArchiveTest : public ArchiveServiceTest {
 protected:
  // Answers for the requests a store operation makes. Fetch routes and the short link are left
  // out, so a test that needs them registers them itself.
  DigitalArchiveTest() {
    fake.On(Base::Document, "POST", "/lock/*", Answer::Json(200, R"({"access_token":"lock-token"})"));
    fake.On(Base::Document, "POST", "/shortener", Answer::Status(200));
    fake.On(Base::Document, "POST", "/storage", Answer::Json(200, R"("stored-1")"));
    fake.On(Base::Store, "PUT", "/bucket/*", Answer::Status(200));
  }

  // An archive link on the short-link base with the key in its fragment.
  std::string Link(const std::string& fragment = kKeyHex) const { return Short() + "/sh0rtid#" + fragment; }

  // A fresh client for every call, so nothing kept in a client can carry over from one operation
  // to the next.
  std::shared_ptr<NvtaClient> Client() { return NewNvtaClient(DocClient()); }

  // Stores `document` after `previous`; what the caller then reads from the document's stream.
  Result<std::string> Store(const DocumentStore& store, const std::string& previous, const std::string& document,
                            std::string version = "", std::string bucket = "") {
    // Both streams hold their bytes in memory; a test that wants file streams calls StoreFrom
    // directly. An empty previous text stands for a new document, as the tests below rely on.
    std::istringstream prev(previous), doc(document);
    return StoreFrom(store, prev, doc, version, bucket);
  }
  Result<std::string> StoreFrom(const DocumentStore& store, std::istream& previous, std::istream& document,
                                std::string version = "", std::string bucket = "") {
    NV_TRY(Client()->StoreDocument(Context(), store, &previous, document, version, Link(), "", bucket));
    // Reads from wherever StoreDocument left the stream. If it were left at its end, this would
    // give an empty string and the callers' comparison with the whole document would fail.
    return std::string(std::istreambuf_iterator<char>(document), {});
  }

  // The short link resolves to an app link whose "file" parameter is the stored document.
  void ShortLinkResolvesTo(const std::string& stored) {
    // The stored address is itself a URL, so it is escaped to survive as the value of one query
    // parameter.
    fake.On(Base::ShortLinks, "GET", "/sh0rtid",
            Answer{302, {{"Location", "https://app.example/view?file=" + urls::QueryEscape(stored)}}, "", {}});
  }

  // The base class is named because the Store declared here hides the one that returns the
  // address. A DocumentStore made with {} instead selects the embedded store.
  DocumentStore External() const { return {"", ArchiveServiceTest::Store()}; }
};

// Pieces of large documents and an empty one among them: each is decrypted where it landed,
// after the plain bytes of the pieces before it.
TEST_F(DigitalArchiveTest, FetchJoinsTheDecryptedChunksAndSendsOnlyTheKeyHash) {
  const std::vector<std::vector<std::string>> documents = {
      {"first ", "second ", "third"},
      {Filler(300000, 1), "", Filler(70001, 2), Filler(3, 3), Filler(1 << 20, 4)},
  };
  // The same 32 bytes as kKeyHex in Base64, so the link and the expected hash start from different
  // texts of one key.
  const std::string b64_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  for (const auto& pieces : documents) {
    std::string body, plain;
    for (const std::string& piece : pieces) {
      body += Chunk(Seal(piece));
      plain += piece;
    }
    // Drops the requests of the previous turn; otherwise the count of one GET below would fail on
    // the second document.
    fake.ClearJournal();
    fake.On(Base::Store, "GET", "/doc-1", Answer{200, {{"Nvta-Version", "3"}}, body, {}});
    auto fetched = Client()->FetchDocument(
        Context(), ArchiveServiceTest::Store() + "/doc-1#key=" + urls::QueryEscape(b64_key) + "&type=doc_enc_key&v=1",
        "");
    ASSERT_TRUE(fetched) << fetched.error().Text();
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not more than a megabyte
    // of binary data.
    EXPECT_TRUE(fetched->Body == plain) << fetched->Body.size() << " bytes of " << plain.size();
    EXPECT_EQ(fetched->Metadata, (DAMetadata{{"version", "3"}}));

    auto gets = fake.Requests(Base::Store, "GET");
    ASSERT_EQ(gets.size(), 1u);
    // The target ends at the path: the fragment with the key is not part of the request.
    EXPECT_EQ(gets[0].target, "/doc-1");
    // The hash is taken over the hex text although the link gave Base64, so the client has to
    // bring the key to hex before hashing.
    EXPECT_EQ(gets[0].Header("Authorization"), KeyHashOf(kKeyHex));
  }
}

TEST_F(DigitalArchiveTest, FetchFailsOnADamagedPieceAfterGoodOnes) {
  std::string damaged = Seal(Filler(5000, 7));
  // One flipped bit in the sealed bytes. The record header is added afterwards with the right
  // length, so the framing stays intact and the failure has to come from decryption.
  damaged[100] ^= 1;
  // The good piece in front is large, so plain bytes already exist when the damaged one is met;
  // the fetch must still fail as a whole and not return a part.
  const std::string body = Chunk(Seal(Filler(80000, 5))) + Chunk(damaged) + Chunk(Seal("tail"));
  fake.On(Base::Store, "GET", "/doc-3", Answer{200, {}, body, {}});
  auto fetched = Client()->FetchDocument(Context(), ArchiveServiceTest::Store() + "/doc-3#" + kKeyHex, "");
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().Text(), "file decryption error");
}

// The choice between records and one sealed piece depends on the stored bytes. A plain text that
// is itself "NVT" shows that decrypted data is not searched for records again.
TEST_F(DigitalArchiveTest, FetchDecryptsDataWithoutChunkHeaderAsOnePiece) {
  for (const std::string& plain : {std::string("NVT"), std::string("%PDF-1.7 whole")}) {
    fake.On(Base::Store, "GET", "/doc-2", Answer{200, {}, Seal(plain), {}});
    auto fetched = Client()->FetchDocument(Context(), ArchiveServiceTest::Store() + "/doc-2#" + kKeyHex, "");
    ASSERT_TRUE(fetched) << fetched.error().Text();
    EXPECT_EQ(fetched->Body, plain);
  }
}

// The archived copy, stored whole or in pieces, against local documents held in memory or read
// from a file: only the very same bytes are the same document.
TEST_F(DigitalArchiveTest, CompareTellsWhetherTheArchivedCopyIsTheDocumentAsItArrives) {
  const std::string document = Filler(200000, 9);
  // The three pieces hold 70000, 1 and 129999 bytes, together the 200000 of the document. Cutting
  // the text must not change the verdict.
  const std::vector<std::pair<const char*, std::string>> stored = {
      {"one piece", Seal(document)},
      {"three pieces", Chunk(Seal(document.substr(0, 70000))) + Chunk(Seal(document.substr(70000, 1))) +
                           Chunk(Seal(document.substr(70001)))},
  };
  std::string changed = document;
  // Byte 150000 lies in the third piece, so the difference shows after two pieces have already
  // matched.
  changed[150000] ^= 1;
  struct Case {
    const char* name;
    std::string local;
    bool same;
  };
  // The shorter and longer variants agree with the archived copy on every byte they share, so
  // matching bytes are not enough: both sides have to end together.
  const std::vector<Case> cases = {
      {"the same bytes", document, true},
      {"one byte changed", changed, false},
      {"one byte short", document.substr(0, document.size() - 1), false},
      {"one byte more", document + "x", false},
      {"empty", "", false},
  };
  test_support::ScratchDir dir;
  for (const auto& [form, body] : stored) {
    fake.On(Base::Store, "GET", "/doc-4", Answer{200, {{"Nvta-Version", "3"}}, body, {}});
    for (const auto& c : cases) {
      std::istringstream held(c.local);
      std::ifstream read(dir.Put("local.pdf", c.local), std::ios::binary);
      // The same content once from memory and once from a file, since the two kinds of stream may
      // be read in different ways.
      for (std::istream* local : {static_cast<std::istream*>(&held), static_cast<std::istream*>(&read)}) {
        SCOPED_TRACE(std::string(form) + ", " + c.name + (local == &held ? ", held" : ", read"));
        // Starts away from the beginning to show that the comparison rewinds by itself. The modulo
        // keeps the position inside the stream: 17 for the long texts, 17 % 1 = 0 for the empty
        // one.
        local->seekg(17 % (c.local.size() + 1));
        auto compared = CompareDocument(Context(), *DocClient(), nullptr,
                                        ArchiveServiceTest::Store() + "/doc-4#" + kKeyHex, "", *local);
        ASSERT_TRUE(compared) << compared.error().Text();
        // A difference is a successful result with Same false; an error is kept for a copy that
        // could not be read.
        EXPECT_EQ(compared->Same, c.same);
        EXPECT_EQ(compared->Metadata, (DAMetadata{{"version", "3"}}));
        // Reads the whole text again without another seek, so the comparison must have put the
        // stream back to its start.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(*local), {}) == c.local) << "left at its start";
      }
    }
  }
}

TEST_F(DigitalArchiveTest, CompareFailsAsTheFetchDoes) {
  // Damaged before it is framed, so the record itself decodes and its decryption fails.
  std::string damaged = Seal(Filler(5000, 7));
  damaged[100] ^= 1;
  struct Case {
    const char* name;
    Answer answer;
    std::string want;
  };
  // The 40 zero bytes do not begin with the record magic, so they are taken as one sealed piece
  // and are too short for one.
  const std::vector<Case> cases = {
      {"not stored", Answer::Json(404, R"({"message":"no"})"),
       "document_not_found: There is no document stored at given url"},
      {"damaged piece", Answer{200, {}, Chunk(Seal("first")) + Chunk(damaged), {}}, "file decryption error"},
      {"damaged record", Answer{200, {}, Chunk(Seal("first")) + "NV", {}},
       "da_packet_decoding_failed: Unable to read magic bytes"},
      {"too short", Answer{200, {}, std::string(40, '\0'), {}}, "encrypted data too short"},
  };
  for (const auto& c : cases) {
    fake.On(Base::Store, "GET", "/doc-5", c.answer);
    // As long as "first" plus the 5000 bytes of the second piece, but different from the first
    // byte on. A comparison that stopped at the first difference would answer "not the same" and
    // miss the damage further on; the error has to win.
    std::istringstream local(Filler(5005, 7));
    auto compared =
        CompareDocument(Context(), *DocClient(), nullptr, ArchiveServiceTest::Store() + "/doc-5#" + kKeyHex, "", local);
    ASSERT_FALSE(compared) << c.name;
    auto error = errors::GetError(compared.error());
    // Decryption errors are plain texts without a code, so the two kinds of error are rendered
    // differently.
    EXPECT_EQ(error ? CodeAndMessage(compared.error()) : compared.error().Text(), c.want) << c.name;
  }
}

TEST_F(DigitalArchiveTest, FetchFailuresAreMappedByStatus) {
  struct Case {
    int status;
    std::string want;
  };
  // The text comes from the status alone: the service's own message "no" appears in none of them.
  const std::vector<Case> cases = {
      {404, "document_not_found: There is no document stored at given url"},
      {401, "unauthorized: You're unauthorized make sure you provide valid API key or token."},
      {403, "forbidden: You aren't authorized to perform this operation."},
      {500, "unknown_error: Unfortunately something went wrong."},
  };
  for (const auto& c : cases) {
    fake.On(Base::Store, "GET", "/missing", Answer::Json(c.status, R"({"message":"no"})"));
    auto fetched = Client()->FetchDocument(Context(), ArchiveServiceTest::Store() + "/missing#" + kKeyHex, "");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(CodeAndMessage(fetched.error()), c.want) << c.status;
    EXPECT_EQ(fetched.error().Text().find(kKeyHex), std::string::npos) << "the key must not show in errors";
  }
}

TEST_F(DigitalArchiveTest, NewDocumentInTheExternalStoreIsUploadedWholeAndGetsItsShortLink) {
  const std::string document = "%PDF-1.7 new document";
  auto result = Store(External(), "", document);
  ASSERT_TRUE(result) << result.error().Text();
  // The document was read for the upload, yet the caller still gets all of it from the stream.
  EXPECT_EQ(*result, document);

  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  const std::string prefix = "/bucket/storage/document/";
  ASSERT_TRUE(puts[0].target.starts_with(prefix));
  // After the prefix comes a generated identifier of 24 characters, so its length is checked and
  // not its value.
  EXPECT_EQ(puts[0].target.size(), prefix.size() + 24);
  EXPECT_EQ(Open(puts[0].body), document);
  EXPECT_EQ(puts[0].Header("Nvta-Enc-Key-Hash"), KeyHashOf(kKeyHex));
  // A new document asks for its lock with skipLock=true; the append test below expects a lock
  // target without a query.
  EXPECT_EQ(fake.Requests(Base::Document, "POST", "/lock/*")[0].Query(), "skipLock=true");

  auto shortened = fake.Requests(Base::Document, "POST", "/shortener");
  ASSERT_EQ(shortened.size(), 1u);
  auto body = nlohmann::json::parse(shortened[0].body);
  EXPECT_EQ(body["identifier"], "sh0rtid");
  // The short link must point to the very address that received the upload; "sh0rtid" is the last
  // path segment of Link().
  EXPECT_EQ(body["fileURL"], ArchiveServiceTest::Store() + puts[0].target);
}

TEST_F(DigitalArchiveTest, AnAppendedVersionUploadsOnlyItsTail) {
  // The client learns the identifier of the stored document from this redirect, and "stored-id"
  // then returns in the lock and upload targets.
  ShortLinkResolvesTo(ArchiveServiceTest::Store() + "/bucket/storage/document/stored-id");
  auto result = Store(External(), "%PDF v1", "%PDF v1 + signature", "2");
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, "%PDF v1 + signature");

  auto locks = fake.Requests(Base::Document, "POST", "/lock/*");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].target, "/lock/storage/stored-id/write");
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/bucket/storage/document/stored-id");
  // The version passed by the caller becomes the upload's precondition.
  EXPECT_EQ(puts[0].Header("If-Match"), "2");
  // The new document begins with all 7 bytes of "%PDF v1", so just the rest is sealed and sent.
  EXPECT_EQ(Open(puts[0].body), " + signature");
  // The short link already leads to this document, so it is not registered again.
  EXPECT_TRUE(fake.Requests(Base::Document, "POST", "/shortener").empty());
  auto resolved = fake.Requests(Base::ShortLinks);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].target, "/sh0rtid");
  // DocClient carries "Bearer configured", but that must not be sent to the short-link service.
  EXPECT_FALSE(resolved[0].HasHeader("Authorization"));
}

// Streams that do not hold their bytes (files) are read; the caller reads the document on from
// its start all the same.
TEST_F(DigitalArchiveTest, DocumentsReadFromFilesAreStoredAsThoseHeld) {
  ShortLinkResolvesTo(ArchiveServiceTest::Store() + "/bucket/storage/document/stored-id");
  test_support::ScratchDir dir;
  std::ifstream previous(dir.Put("v1.pdf", "%PDF v1"), std::ios::binary);
  std::ifstream document(dir.Put("v2.pdf", "%PDF v1 + signature"), std::ios::binary);
  auto result = StoreFrom(External(), previous, document, "2");
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(*result, "%PDF v1 + signature");
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Open(puts[0].body), " + signature");
}

TEST_F(DigitalArchiveTest, AChangedVersionReplacesTheStoredOne) {
  ShortLinkResolvesTo(ArchiveServiceTest::Store() + "/bucket/storage/document/stored-id");
  auto result = Store(External(), "%PDF v1", "%PDF v2 rewritten", "2");
  ASSERT_TRUE(result) << result.error().Text();
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  // "%PDF v2 rewritten" departs from the previous text at its seventh byte, so it is no
  // continuation. The whole document goes to the same address, and override=true marks it as a
  // replacement.
  EXPECT_EQ(puts[0].target, "/bucket/storage/document/stored-id?override=true");
  EXPECT_EQ(Open(puts[0].body), "%PDF v2 rewritten");
}

TEST_F(DigitalArchiveTest, EmbeddedStoreTakesNewDocumentsOnly) {
  auto stored = Store({}, "", "%PDF new");
  ASSERT_TRUE(stored) << stored.error().Text();
  auto posts = fake.Requests(Base::Document, "POST", "/storage");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Open(posts[0].body), "%PDF new");
  auto shortened = fake.Requests(Base::Document, "POST", "/shortener");
  ASSERT_EQ(shortened.size(), 1u);
  // The storage route answers with the JSON string "stored-1", which becomes the last segment of
  // the document's address.
  EXPECT_EQ(nlohmann::json::parse(shortened[0].body)["fileURL"], Doc() + "/storage/stored-1");

  struct Case {
    const char* name;
    std::string previous, document, bucket, want_code;
  };
  // Without a previous text the bucket name alone causes the refusal; with one, appending and
  // replacing give the same code.
  const std::vector<Case> refused = {
      {"appendix", "%PDF v1", "%PDF v1 more", "", "appendix_storage_not_support"},
      {"bucket", "", "%PDF", "attachment", "bucket_storage_not_support"},
      {"replacement", "%PDF v1", "%PDF v2", "", "appendix_storage_not_support"},
  };
  for (const auto& c : refused) {
    fake.ClearJournal();
    auto result = Store({}, c.previous, c.document, "2", c.bucket);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(errors::GetErrorCode(result.error()), c.want_code) << c.name;
    // The refusal comes before any traffic, so neither a lock nor a short-link lookup has taken
    // place.
    EXPECT_TRUE(fake.Journal().empty()) << c.name << ": nothing may be sent";
  }
}

TEST_F(DigitalArchiveTest, StoringAFileNeedsAnExternalStore) {
  std::istringstream file("attachment bytes");
  // StoreFile gets the key itself and not a link, and {} is again the embedded store.
  auto refused = Client()->StoreFile(Context(), {}, file, kKeyHex, "storage");
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeAndMessage(refused.error()), "store_file_storage_not_support: generic file storage not supported");

  std::istringstream again("attachment bytes");
  auto url = Client()->StoreFile(Context(), External(), again, kKeyHex, "attachment");
  ASSERT_TRUE(url) << url.error().Text();
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(*url, ArchiveServiceTest::Store() + puts[0].target);
  EXPECT_TRUE(puts[0].target.starts_with("/bucket/attachment/document/"));
  EXPECT_EQ(Open(puts[0].body), "attachment bytes");
  // The caller receives the full address as the result, so no short link is made for it.
  EXPECT_TRUE(fake.Requests(Base::Document, "POST", "/shortener").empty());
}

TEST_F(DigitalArchiveTest, LinksWithoutShortIdentifierOrDecodableKeyAreRefused) {
  // The address has no path, and so no short identifier to register.
  std::istringstream doc("%PDF");
  auto no_id =
      Client()->StoreDocument(Context(), External(), nullptr, doc, "", "https://da.example#" + kKeyHex, "", "");
  EXPECT_FALSE(no_id);
  std::istringstream doc2("%PDF");
  auto bad_key = Client()->StoreDocument(Context(), External(), nullptr, doc2, "", Link("not*a*key"), "", "");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(CodeAndMessage(bad_key.error()), "unknown_error: Unable to decode encryption key");
  // Covers both attempts: the link and its key are checked before a lock is taken or anything is
  // uploaded.
  EXPECT_TRUE(fake.Journal().empty());
}

}  // namespace
