#include <gtest/gtest.h>

#include "platform/api/calls.hpp"
#include "platform/docapi/archive_origins.hpp"
#include "platform/errors/error.hpp"
#include "platform/urls/url.hpp"

#include "client_test_support.hpp"

using namespace norvanta;
using namespace norvanta::client_test;
using fake::Answer;
using fake::Base;

namespace {

Answer Redirect(int status, std::string location) {
  return Answer{status, {{"Location", std::move(location)}}, "", {}};
}

class FetchDocumentTest : public DocApiTest {
 protected:
  std::string Archive() const { return fake.Url(Base::Store); }
};

// Each Location of the chain absolute, or relative to the link that was asked for (RFC 3986):
// path-absolute, a relative path, dot segments and a query of its own.
TEST_F(FetchDocumentTest, FollowsThreeRedirectsAndFailsOnTheFourth) {
  const std::string doc = Base();
  struct Case {
    const char* name;
    std::vector<std::string> locations;  // of /a/d0, /a/d1, /a/d2
    std::vector<std::string> targets;    // asked for, in order
  } cases[] = {
      {"absolute", {doc + "/a/d1", doc + "/a/d2", doc + "/a/d3?v=2"}, {"/a/d0", "/a/d1", "/a/d2", "/a/d3?v=2"}},
      {"relative", {"/a/d1", "d2", "../a/./d3?v=2"}, {"/a/d0", "/a/d1", "/a/d2", "/a/d3?v=2"}},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    fake.On(Base::Document, "GET", "/a/d0", Redirect(301, c.locations[0]));
    fake.On(Base::Document, "GET", "/a/d1", Redirect(307, c.locations[1]));
    fake.On(Base::Document, "GET", "/a/d2", Redirect(308, c.locations[2]));
    fake.On(Base::Document, "GET", "/a/d3", Answer::Text(200, "%PDF-1.7"));

    auto fetched = client->FetchDocument(Context(), doc + "/a/d0", "keyhash");
    ASSERT_TRUE(fetched) << fetched.error().Text();
    EXPECT_EQ(fetched->Body, "%PDF-1.7");
    std::vector<std::string> asked;
    for (const auto& r : fake.Requests(Base::Document)) {
      asked.push_back(r.target);
      EXPECT_EQ(r.Header("Authorization"), "keyhash") << r.target;
    }
    EXPECT_EQ(asked, c.targets);

    fake.ClearJournal();
    fake.On(Base::Document, "GET", "/a/d3", Redirect(303, "d4"));
    auto too_many = client->FetchDocument(Context(), doc + "/a/d0", "keyhash");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().Text(), "too many attempts");
    EXPECT_EQ(fake.Requests(Base::Document).size(), 4u);  // the fourth redirect is not followed
  }
}

TEST_F(FetchDocumentTest, FetchesTheFileTargetWithTheKeyHashAndReturnsNvtaHeaders) {
  fake.On(Base::Store, "GET", "/objects/*",
          Answer{200, {{"Nvta-Version", "3"}, {"NVTA-Owner", "o"}, {"Content-Type", "application/pdf"}}, "pdf", {}});
  auto client = NewClient();

  const std::string link = "https://da.example/view?file=" + Archive() + "/objects/d1%3Fv%3D2#key=secret";
  auto fetched = client->FetchDocument(Context(), link, "keyhash");
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->Body, "pdf");
  EXPECT_EQ(fetched->Metadata, (std::map<std::string, std::string>{{"owner", "o"}, {"version", "3"}}));

  auto journal = fake.Requests(Base::Store);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, "/objects/d1?v=2");
  EXPECT_EQ(journal[0].Header("Authorization"), "keyhash");
}

TEST_F(FetchDocumentTest, CredentialsStayWithTheirOrigins) {
  const std::string doc = Base();
  // The document lives on an archive host that is not the API: it gets the key hash only.
  fake.On(Base::Store, "GET", "/a", Redirect(302, Archive() + "/b"));
  fake.On(Base::Store, "GET", "/b", Redirect(302, fake.Url(Base::ShortLinks) + "/elsewhere"));
  fake.On(Base::ShortLinks, "GET", "/elsewhere", Answer::Text(200, "doc"));
  auto client = NewClient();

  auto fetched = client->FetchDocument(Context(), Archive() + "/a", "keyhash");
  ASSERT_TRUE(fetched) << fetched.error().Text();
  auto archive = fake.Requests(Base::Store);
  ASSERT_EQ(archive.size(), 2u);
  EXPECT_EQ(archive[0].Header("Authorization"), "keyhash");
  EXPECT_EQ(archive[1].Header("Authorization"), "keyhash");  // same origin as the document
  auto foreign = fake.Requests(Base::ShortLinks);
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_FALSE(foreign[0].HasHeader("Authorization"));
}

// A short link and its store live on origins of their own: the key hash goes to the short link
// (the first request) and, after its redirect, to a store the configuration or the account
// names; a redirect to any other origin carries none.
TEST_F(FetchDocumentTest, AShortLinkLeadsTheKeyHashOnlyToAnArchiveOrigin) {
  struct Case {
    const char* name;
    bool configured;    // the configuration names the store as its digital archive
    bool account;       // the operation knows the store as the account's
    fake::Base target;  // where the short link leads
    bool gets_key_hash;
  };
  for (const Case& c : std::vector<Case>{{"configured store", true, false, Base::Store, true},
                                         {"account's store", false, true, Base::Store, true},
                                         {"unnamed store", false, false, Base::Store, false},
                                         {"unrelated origin", true, true, Base::Partner, false}}) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    const std::string store = fake.Url(c.target);
    fake.On(Base::ShortLinks, "GET", "/sh0rt",
            Redirect(302, fake.Url(Base::ShortLinks) + "/view?file=" + urls::QueryEscape(store + "/doc")));
    fake.On(c.target, "GET", "/doc", Answer::Text(200, "doc"));
    config::Config run;
    run.StorageURL = Base() + "/storage";
    if (c.configured) run.DADefaulBaseURL = Archive();
    auto client = docapi::NewClient(nullptr, Base(), "Bearer conf", docapi::ClientOptionsFor(run, "uxm-cli/test"));
    Context ctx;
    if (c.account) ctx = docapi::WithAccountArchiveBases(ctx, {"", "not a url", Archive() + "/document"});

    auto fetched = client->FetchDocument(ctx, fake.Url(Base::ShortLinks) + "/sh0rt#key=secret", "0xkeyhash");
    ASSERT_TRUE(fetched) << fetched.error().Text();
    auto short_link = fake.Requests(Base::ShortLinks);
    ASSERT_EQ(short_link.size(), 1u);
    EXPECT_EQ(short_link[0].Header("Authorization"), "0xkeyhash");
    auto fetch = fake.Requests(c.target);
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_EQ(fetch[0].Header("Authorization"), c.gets_key_hash ? "0xkeyhash" : "");
  }
}

TEST_F(FetchDocumentTest, ARedirectFromTheApiToAForeignHostCarriesNoAuthorization) {
  fake.On(Base::Document, "GET", "/storage/d1", Redirect(302, Archive() + "/blob"));
  fake.On(Base::Store, "GET", "/blob", Answer::Text(200, "doc"));
  auto client = NewClient();

  // Without a key hash the API's own storage answers with the configured Authorization.
  ASSERT_TRUE(client->FetchDocument(Context(), Base() + "/storage/d1", ""));
  // The storage endpoint never gets the key hash, only the configured Authorization.
  ASSERT_TRUE(client->FetchDocument(Context(), Base() + "/storage/d1", "keyhash"));

  auto api = fake.Requests(Base::Document);
  ASSERT_EQ(api.size(), 2u);
  for (const auto& r : api) EXPECT_EQ(r.Header("Authorization"), "Bearer conf");
  auto store = fake.Requests(Base::Store);
  ASSERT_EQ(store.size(), 2u);
  for (const auto& r : store) EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(FetchDocumentTest, TheStorageEndpointIsMatchedByOriginAndPathNotByText) {
  fake.On(Base::Store, "GET", "*", Answer::Text(200, "doc"));
  fake.On(Base::Document, "GET", "*", Answer::Text(200, "doc"));
  auto client = NewClient();
  // A foreign URL that merely contains the storage endpoint's text is no storage endpoint.
  const std::string lookalike = Archive() + "/x/" + Base().substr(7) + "/storage/d?u=" + Base() + "/storage";
  ASSERT_TRUE(client->FetchDocument(Context(), lookalike, "keyhash"));
  // A path that only starts with the same letters is no storage endpoint either.
  ASSERT_TRUE(client->FetchDocument(Context(), Base() + "/storagex/d", "keyhash"));

  auto store = fake.Requests(Base::Store);
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].Header("Authorization"), "keyhash");
  auto api = fake.Requests(Base::Document);
  ASSERT_EQ(api.size(), 1u);
  EXPECT_EQ(api[0].Header("Authorization"), "keyhash");
}

// The storage endpoint is the run's one setting, whatever the client's base: a workflow-session
// client does not take "<session URL>/storage" for it, and without the setting no URL is it.
TEST_F(FetchDocumentTest, TheStorageEndpointComesFromTheConfiguration) {
  fake.On(Base::Document, "GET", "*", Answer::Text(200, "doc"));
  const std::string session = Base() + "/api/session/s1";
  auto client = NewClient("Bearer conf", nullptr, session);
  ASSERT_TRUE(client->FetchDocument(Context(), session + "/storage/d", "keyhash"));
  ASSERT_TRUE(client->FetchDocument(Context(), Base() + "/storage/d", "keyhash"));

  config::Config unset;
  auto bare = docapi::NewClient(nullptr, Base(), "Bearer conf", docapi::ClientOptionsFor(unset, "ua/1"));
  ASSERT_TRUE(bare->FetchDocument(Context(), Base() + "/storage/d", "keyhash"));

  auto sent = fake.Requests(Base::Document);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Header("Authorization"), "keyhash");      // a document of the session
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer conf");  // the storage endpoint
  EXPECT_EQ(sent[2].Header("Authorization"), "keyhash");
}

// A document fetched from a link is read up to the configured ceiling; a record answer of the
// same client up to its own.
TEST_F(FetchDocumentTest, BodiesPastTheirCeilingFail) {
  fake.On(Base::Store, "GET", "/fits", Answer::Text(200, std::string(2048, 'd')));
  fake.On(Base::Store, "GET", "/big", Answer::Text(200, std::string(2049, 'd')));
  config::Config run;
  run.MaxDocumentBytes = 2048;
  auto options = docapi::ClientOptionsFor(run, "ua/1");
  EXPECT_EQ(options.MaxDocumentBytes, 2048u);
  auto client = docapi::NewClient(nullptr, Base(), "", options);
  auto fits = client->FetchDocument(Context(), Archive() + "/fits", "keyhash");
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->Body.size(), 2048u);
  auto big = client->FetchDocument(Context(), Archive() + "/big", "keyhash");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Text().find("response body exceeds 2048 bytes"), std::string::npos) << big.error().Text();

  fake.On(Base::Document, "GET", "/user", Answer::Json(200, std::string(http::kMaxRecordBytes + 1, ' ')));
  auto user = client->User(Context());
  ASSERT_FALSE(user);
  EXPECT_NE(user.error().Text().find("response body exceeds 67108864 bytes"), std::string::npos);
}

TEST_F(FetchDocumentTest, ErrorAnswersAndLogs) {
  fake.On(Base::Store, "GET", "/missing", Answer::Status(404));
  auto client = NewClient();
  LogCapture logs;
  auto missing = client->FetchDocument(Context(), Archive() + "/missing#key=c2VjcmV0LWtleQ", "keyhash");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GetApiError(missing.error())->Code, "not_found");
  // The document key in the link's fragment reaches neither the log nor the wire.
  EXPECT_NE(logs.Text().find("Fetching document"), std::string::npos);
  EXPECT_EQ(logs.Text().find("c2VjcmV0LWtleQ"), std::string::npos) << logs.Text();
  EXPECT_NE(logs.Text().find("digest_"), std::string::npos);
  EXPECT_EQ(fake.Requests(Base::Store).at(0).target, "/missing");

  EXPECT_FALSE(client->FetchDocument(Context(), "%zz", "keyhash"));
}

}  // namespace
