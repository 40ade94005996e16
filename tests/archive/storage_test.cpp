/*
 * Drives the external and embedded storage drivers against fake HTTP services, then checks the
 * requests they sent and the URL they returned. An external store takes two requests: a POST to
 * the document service for a lock token, then a PUT to the store that carries the token as its
 * bearer. The fixture routes both with wildcards, and a test that needs another answer registers
 * an exact path on top. An embedded store is a single POST, whose answer names the stored object.
 * The fake's journal is the evidence throughout, so a test that expects silence clears it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/identifier.hpp"
#include "archive/storage/embedded_driver.hpp"
#include "archive/storage/external_driver.hpp"
#include "archive/storage/forwarded_client_ip.hpp"
#include "archive_test_support.hpp"
#include "platform/tracing/trace_context.hpp"
#include "support/bytes_source.hpp"

using namespace norvanta;
using namespace norvanta::archive_test;
using namespace norvanta::archive::storage;

namespace {

class StorageDriverTest : public ArchiveServiceTest {
 protected:
  // Both routes exist before a test body runs, so an external store succeeds unless the test says
  // otherwise. "lock-token" is the value the upload has to present again.
  StorageDriverTest() {
    fake.On(Base::Document, "POST", "/lock/*", Answer::Json(200, R"({"access_token":"lock-token","expires_at":1})"));
    fake.On(Base::Store, "PUT", "/bucket/*", Answer::Status(201));
  }

  DocumentStore ExternalStore(std::string download = "") const { return {std::move(download), Store()}; }

  // The defaults describe a new object: with no version, bucket or id, the driver uses the bucket
  // "storage" and makes up the id itself.
  Result<std::string> StoreExternal(const Context& ctx, const DocumentStore& store, std::string version = "",
                                    std::string bucket = "", std::string id = "", bool override_stored = false) {
    externalDriver driver(DocClient());
    return driver.StoreDocument(ctx, store, test_support::SourceOf("sealed-bytes"), "0xkeyhash", version, bucket, id,
                                override_stored);
  }
};

TEST_F(StorageDriverTest, NewObjectGetsAFreshIdentifierSkipsTheLockAndSendsTheUploadHeaders) {
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  auto url = StoreExternal(*ctx, ExternalStore());
  ASSERT_TRUE(url) << url.error().Text();

  // A new object still asks for a token; skipLock=true in the query is what sets it apart from a
  // new version.
  auto locks = fake.Requests(Base::Document, "POST", "/lock/*");
  ASSERT_EQ(locks.size(), 1u);
  const std::string lock_target = locks[0].target;
  ASSERT_TRUE(lock_target.starts_with("/lock/storage/")) << lock_target;
  ASSERT_TRUE(lock_target.ends_with("/write?skipLock=true")) << lock_target;
  // "/lock/storage/" is 14 characters and "/write?skipLock=true" is 20, so what remains is the id.
  // The two assertions above must hold first, or the subtraction has no meaning.
  const std::string id = lock_target.substr(14, lock_target.size() - 14 - 20);
  ASSERT_EQ(id.size(), 24u) << id;
  EXPECT_EQ(id.find_first_not_of(archive::kIdentifierAlphabet), std::string::npos) << id;

  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  const auto& put = puts[0];
  EXPECT_EQ(put.target, "/bucket/storage/document/" + id);
  EXPECT_EQ(put.body, "sealed-bytes");
  EXPECT_EQ(put.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put.Header("Nvta-Enc-Key-Hash"), "0xkeyhash");
  EXPECT_EQ(put.Header("Authorization"), "Bearer lock-token");
  // The wanted value is empty, so the presence of the header gets a check of its own.
  EXPECT_TRUE(put.HasHeader("If-Match"));
  EXPECT_EQ(put.Header("If-Match"), "");
  EXPECT_EQ(put.Header("User-Agent"), "norvanta-cli/unknown");
  // The first 36 characters are "00-", the 32 digits of the trace id and a dash. The span id after
  // them may differ, since the upload can have a span of its own.
  EXPECT_EQ(put.Header("traceparent").substr(0, 36), tracing::GetTraceParent(*ctx).substr(0, 36));
  EXPECT_FALSE(put.HasHeader("X-Forwarded-For"));
  EXPECT_EQ(*url, Store() + "/bucket/storage/document/" + id);
}

TEST_F(StorageDriverTest, NewVersionTakesTheLockAndMayOverride) {
  auto url = StoreExternal(Context(), ExternalStore(), "3", "attachment", "doc-1", true);
  ASSERT_TRUE(url) << url.error().Text();
  auto locks = fake.Requests(Base::Document, "POST", "/lock/*");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].target, "/lock/attachment/doc-1/write");
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/bucket/attachment/document/doc-1?override=true");
  EXPECT_EQ(puts[0].Header("If-Match"), "3");
  // The override query belongs to the upload; the returned URL goes without it.
  EXPECT_EQ(*url, Store() + "/bucket/attachment/document/doc-1");
}

TEST_F(StorageDriverTest, DownloadBaseOfTheReturnedURL) {
  struct Case {
    std::string download;
    std::string want_base;
  };
  // A trailing "/document" is cut from the download base, another last segment such as "/files"
  // stays, and an empty base falls back to the store's address.
  const std::vector<Case> cases = {
      {"https://dl.example/document", "https://dl.example"},
      {"https://dl.example/files", "https://dl.example/files"},
      {"", Store()},
  };
  for (const auto& c : cases) {
    auto url = StoreExternal(Context(), ExternalStore(c.download), "0", "", "doc-1");
    ASSERT_TRUE(url) << url.error().Text();
    EXPECT_EQ(*url, c.want_base + "/bucket/storage/document/doc-1") << c.download;
  }
  // Version "0" is a new object too.
  for (const auto& lock : fake.Requests(Base::Document, "POST", "/lock/*")) {
    EXPECT_EQ(lock.target, "/lock/storage/doc-1/write?skipLock=true");
  }
}

TEST_F(StorageDriverTest, IdentifiersAndBucketsStayOneSegmentAndDotSegmentsAreRefused) {
  // Left as they are, the slash would split the bucket into two segments, and "?" or "#" would end
  // the path inside the id.
  auto url = StoreExternal(Context(), ExternalStore(), "1", "a/b", "x?y#z");
  ASSERT_TRUE(url) << url.error().Text();
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/bucket/a%2Fb/document/x%3Fy%23z");

  fake.ClearJournal();
  // Dots are unreserved characters in a URL, so escaping does not neutralise these segments and
  // the driver has to refuse them, as id and as bucket, before it asks for the lock.
  for (std::string id : {".", ".."}) {
    auto refused = StoreExternal(Context(), ExternalStore(), "1", "", id);
    EXPECT_FALSE(refused) << id;
    auto bucket = StoreExternal(Context(), ExternalStore(), "1", id, "doc");
    EXPECT_FALSE(bucket) << id;
  }
  EXPECT_TRUE(fake.Journal().empty()) << "nothing may be sent for a dot segment";
}

TEST_F(StorageDriverTest, OnlyASuccessAnswerIsSuccessAndRedirectsAreNotFollowed) {
  // The exact path wins over the fixture's wildcard. The lock route is untouched, so the failure
  // comes from the PUT.
  fake.On(Base::Store, "PUT", "/bucket/storage/document/conflict", Answer::Text(409, "version mismatch"));
  auto conflict = StoreExternal(Context(), ExternalStore(), "2", "", "conflict");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().Text(), "error response from the server status: 409, body: version mismatch");

  // The redirect points to another fake service, whose journal would show a request if the driver
  // followed it.
  fake.On(Base::Store, "PUT", "/bucket/storage/document/moved",
          Answer{307, {{"Location", Short() + "/elsewhere"}}, "", {}});
  auto moved = StoreExternal(Context(), ExternalStore(), "2", "", "moved");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "error response from the server status: 307, body: ");
  EXPECT_TRUE(fake.Requests(Base::ShortLinks).empty()) << "the lock token must not follow a redirect";
}

TEST_F(StorageDriverTest, ForwardsTheClientAddressFromTheContext) {
  // The address travels in the context. Without it the header is left out, as the first test
  // checks.
  auto url = StoreExternal(WithForwardedClientIP(Context(), "203.0.113.7"), ExternalStore());
  ASSERT_TRUE(url) << url.error().Text();
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("X-Forwarded-For"), "203.0.113.7");
}

TEST_F(StorageDriverTest, EmbeddedStoreUploadsToTheServiceAndBuildsTheURL) {
  // The service answers with a bare JSON string, the id that ends the returned URL.
  fake.On(Base::Document, "POST", "/storage", Answer::Json(200, R"("stored-1")"));
  embeddedDriver driver(DocClient());
  auto url = driver.StoreDocument(Context(), {}, test_support::SourceOf("sealed"), "0xhash", "", "", "", false);
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ(*url, Doc() + "/storage/stored-1");
  // A given base is joined directly with the id, giving ".../da/stored-1"; "/storage" appears just
  // when the URL is built on the service's own address.
  auto with_base = driver.StoreDocument(Context(), {"https://dl.example/da", ""}, test_support::SourceOf("sealed"),
                                        "0xhash", "", "", "", false);
  ASSERT_TRUE(with_base) << with_base.error().Text();
  EXPECT_EQ(*with_base, "https://dl.example/da/stored-1");

  auto posts = fake.Requests(Base::Document, "POST", "/storage");
  // The download base changes the returned URL but not the place of upload: both bodies went to
  // the service.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, "sealed");
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/octet-stream");
}

}  // namespace
