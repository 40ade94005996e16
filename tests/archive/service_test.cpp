/*
 * Runs the archive service against a fake HTTP backend with separate bases for the API, the
 * document service, the store and the short-link host. The fixture scripts the answers an upload
 * relies on, and a test adds the lookups or redirects its case needs. A test then calls the
 * service and reads the fake's journal to see which requests went out and with which headers.
 * Scripting a route again takes over from its earlier answers, which lets one test switch from a
 * known link to an unknown one.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

#include "archive/identifier.hpp"
#include "archive/service.hpp"
#include "archive_test_support.hpp"
#include "platform/http/client_ip.hpp"
#include "platform/urls/url.hpp"
#include "support/far_deadline.hpp"

using namespace norvanta;
using namespace norvanta::archive_test;

namespace {

class ArchiveServiceOpsTest : public ArchiveServiceTest {
 protected:
  ArchiveServiceOpsTest() {
    fake.On(Base::Document, "POST", "/lock/*", Answer::Json(200, R"({"access_token":"lock-token"})"));
    fake.On(Base::Document, "POST", "/shortener", Answer::Status(200));
    fake.On(Base::Store, "PUT", "/bucket/*", Answer::Status(200));
  }

  std::shared_ptr<archive::Service> Service() {
    return archive::NewService(ApiClient(), archive::client::NewNvtaClient(DocClient()), fake.Url(Base::Api));
  }

  // The key follows the '#', so it stays on the client: the short-link host is asked for
  // "/sh0rtid" and nothing more.
  std::string Link() const { return Short() + "/sh0rtid#" + kKeyHex; }
  archive::DocumentStore External() const { return {"", Store()}; }
};

TEST_F(ArchiveServiceOpsTest, GenerateIDTriesTenIdentifiersAtMost) {
  // A 200 means the identifier is taken and a 404 that it is free. Two taken candidates and a free
  // one make three lookups.
  fake.On(Base::Api, "GET", "/shortener/*", {Answer::Status(200), Answer::Status(200), Answer::Status(404)});
  auto link = Service()->GenerateID(Context(), "https://s.example");
  ASSERT_TRUE(link) << link.error().Text();
  const std::string prefix = "https://s.example/";
  ASSERT_TRUE(link->starts_with(prefix)) << *link;
  const std::string id = link->substr(prefix.size());
  EXPECT_EQ(id.size(), 11u);
  EXPECT_EQ(id.find_first_not_of(archive::kIdentifierAlphabet), std::string::npos) << id;
  auto lookups = fake.Requests(Base::Api, "GET", "/shortener/*");
  ASSERT_EQ(lookups.size(), 3u);
  // The identifier returned has to be the one that got the 404, not one of the two refused before
  // it.
  EXPECT_EQ(lookups[2].target, "/shortener/" + urls::PathSegment(id));

  fake.ClearJournal();
  // Now each candidate counts as taken, so the loop has to stop by itself, after ten lookups.
  fake.On(Base::Api, "GET", "/shortener/*", Answer::Status(200));
  auto exhausted = Service()->GenerateID(Context(), "https://s.example");
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(CodeAndMessage(exhausted.error()),
            "unknown_error: failed to generated unique nanoid, retries count exceeded");
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/shortener/*").size(), 10u);
}

TEST_F(ArchiveServiceOpsTest, AFailedLookupEndsGenerateID) {
  api::ClientParams params;
  // Nothing normally listens on this port, so the connection is refused. That failure must not be
  // read like a 404, as a free identifier. The far deadline keeps a timeout from being the cause.
  params.BaseURL = "http://127.0.0.1:1";
  params.Timeout = test_support::kFarDeadline;
  auto service = archive::NewService(api::NewClient(params), archive::client::NewNvtaClient(DocClient()), "");
  EXPECT_FALSE(service->GenerateID(Context(), "https://s.example"));
}

TEST_F(ArchiveServiceOpsTest, UploadsForwardTheCallersAddressOnlyWhenThereIsOne) {
  std::istringstream doc("%PDF new");
  auto stored = Service()->StoreDocument(http::WithClientIP(Context(), "198.51.100.4"), External(), doc, Link(), "");
  ASSERT_TRUE(stored) << stored.error().Text();
  // The caller can still read the whole document after the upload, so the service may not leave
  // the stream at its end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(doc), {}), "%PDF new");

  // The redirect's "file" parameter names the stored document. Its path is where the appended part
  // must be put.
  fake.On(
      Base::ShortLinks, "GET", "/sh0rtid",
      Answer{302,
             {{"Location", "https://app.example/v?file=" + urls::QueryEscape(Store() + "/bucket/storage/document/d1")}},
             "",
             {}});
  std::istringstream previous("%PDF new"), appended("%PDF new signed");
  auto append = Service()->AppendDocument(Context(), External(), previous, appended, "1", Link(), "");
  ASSERT_TRUE(append) << append.error().Text();

  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].Header("X-Forwarded-For"), "198.51.100.4");
  EXPECT_FALSE(puts[1].HasHeader("X-Forwarded-For"));
  EXPECT_EQ(puts[1].target, "/bucket/storage/document/d1");
  // The first 8 bytes of the new content equal the previous content, so just the remaining "
  // signed" is uploaded, in sealed form.
  EXPECT_EQ(Open(puts[1].body), " signed");
}

TEST_F(ArchiveServiceOpsTest, StoreDocumentIfRequiredStoresOnlyUnknownLinks) {
  fake.On(Base::Api, "GET", "/shortener/sh0rtid", Answer::Status(200));
  std::istringstream doc("%PDF known");
  auto known = Service()->StoreDocumentIfRequired(Context(), External(), Link(), doc, "");
  ASSERT_TRUE(known) << known.error().Text();
  // For a known link the stream is left readable from its start and the store gets no request.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(doc), {}), "%PDF known");
  EXPECT_TRUE(fake.Requests(Base::Store).empty());

  fake.On(Base::Api, "GET", "/shortener/sh0rtid", Answer::Status(404));
  std::istringstream fresh("%PDF fresh");
  auto stored = Service()->StoreDocumentIfRequired(Context(), External(), Link(), fresh, "");
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(fake.Requests(Base::Store, "PUT").size(), 1u);
  EXPECT_EQ(fake.Requests(Base::Document, "POST", "/shortener").size(), 1u);
}

TEST_F(ArchiveServiceOpsTest, GetDocumentIDResolvesOnceAndTakesTheLastSegment) {
  auto empty = Service()->GetDocumentID(Context(), "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  // An empty link is answered with an empty identifier before any request is made.
  EXPECT_TRUE(fake.Journal().empty());

  // The '#' and key are escaped inside the "file" value, so they belong to the inner link and have
  // to be cut off to leave "doc-9".
  fake.On(Base::ShortLinks, "GET", "/sh0rtid",
          Answer{302,
                 {{"Location", "https://app.example/v?file=" +
                                   urls::QueryEscape(Store() + "/bucket/storage/document/doc-9#" + kKeyHex)}},
                 "",
                 {}});
  auto id = Service()->GetDocumentID(Context(), Link());
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "doc-9");
  auto resolved = fake.Requests(Base::ShortLinks);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].target, "/sh0rtid");
  EXPECT_FALSE(resolved[0].HasHeader("Authorization")) << "no configured credential to a link's host";

  // Without a redirect the link itself is used. Its path ends in '/', so the last segment is
  // empty, which is a result and not an error.
  fake.On(Base::ShortLinks, "GET", "/folder/", Answer::Status(200));
  auto trailing = Service()->GetDocumentID(Context(), Short() + "/folder/");
  ASSERT_TRUE(trailing) << trailing.error().Text();
  EXPECT_EQ(*trailing, "");
}

}  // namespace
