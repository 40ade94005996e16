// The evidence of a signature request's signers as one ZIP, and a one-shot process's evidence.
#include "operations/downloads/evidence.hpp"

#include "operations/downloads/request_links.hpp"
#include "operations/service_test_support.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::downloads_test {
namespace {

// Checks how evidence is gathered into one ZIP: the link names files, each file's identities are
// looked up, and the evidence of the eligible identities is fetched and packed. Link, Identities
// and EvidenceFiles script these steps on the fake server, and Download runs them and unpacks the
// result. The tests vary one step at a time, such as a missing file, a failing identity or a
// different token. One-shot processes take a shorter path, in which the process record itself
// names the evidence.
class EvidenceTest : public ServiceTest {
 protected:
  // A multi-document signing link naming the files a, b and c.
  std::string Link(const std::string& extra_query = "") const {
    std::string query = "signatureRequestID=sr-1";
    for (const char* id : {"a", "b", "c"}) {
      // Each document URL carries its own "#" and key. Unescaped, that "#" would start the link's
      // fragment and cut off the parameters that follow.
      query += std::string("&file-") + id + "=" + urls::QueryEscape(Store() + "/" + id + "#" + kKeyHex);
    }
    // Here the fragment is a parameter list with the key under "key=", not the bare key that
    // one-shot links carry.
    return "https://app.example/sign?" + query + extra_query + "#key=" + kKeyHex + "&type=key_enc_key&v=1";
  }

  // Passing "*" as the file gives the same identities to each file of the link.
  void Identities(const std::string& file, Answer answer) {
    fake.On(Base::Api, "GET", "/file/" + file + "/signature/identity", std::move(answer));
  }

  // Each identity's evidence file: its text names the requested path.
  void EvidenceFiles() {
    fake.On(Base::Api, "GET", "/user/identity/*/evidence",
            [](const fake::Request& r) { return Answer{200, {}, "EVIDENCE " + r.Path()}; });
  }

  // Opening the evidence and reading its bytes can fail separately, so both errors are handed on.
  // The first dereference of body opens the Result, the second reaches the stream.
  Result<Unzipped> Download(const Service& s, bool all, const std::string& link) {
    auto body = s.DownloadEvidences(Context(), {link, all});
    if (!body) return Fail(body.error());
    auto bytes = api::ReadAll(**body);
    if (!bytes) return Fail(bytes.error());
    return Unzip(*bytes);
  }
};

TEST_F(EvidenceTest, OneFileWithoutIdentitiesLeavesTheOthersEvidence) {
  Identities("a", Answer::Json(200, R"([{"uid":"id-a","status":"verified"}])"));
  Identities("b", Answer::Json(404, R"({"message":"no such file"})"));
  // The list for c repeats id-a, which file a has already named, and adds a uid holding path
  // separators.
  Identities("c", Answer::Json(200, R"([{"uid":"../../x","status":"ready-to-sign"},)"
                                    R"({"uid":"id-p","status":"pending"},{"uid":"id-a","status":"verified"}])"));
  EvidenceFiles();
  test_support::LogCapture logs;
  auto zip = Download(Make(), true, Link());
  ASSERT_TRUE(zip) << zip.error().Text();
  EXPECT_TRUE(zip->intact);
  // The name the service gave as "../../x" becomes a base name inside the archive.
  EXPECT_EQ(zip->names, (std::vector<std::string>{"id-a.zip", "x.zip"}));
  EXPECT_EQ(zip->contents["id-a.zip"], "EVIDENCE /user/identity/id-a/evidence");
  // In the request the slashes of the uid are escaped, so it remains a single path segment and
  // cannot lead to another endpoint.
  EXPECT_EQ(zip->contents["x.zip"], "EVIDENCE /user/identity/..%2F..%2Fx/evidence");
  // Every file was asked, each evidence fetched once; the pending identity has none.
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/file/*/signature/identity").size(), 3u);
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/user/identity/*/evidence").size(), 2u);
  EXPECT_EQ(logs.Text().find(kKeyHex), std::string::npos);
}

// The entries carry no modification time: the format's zero date and time, in the local
// headers and in the central directory, and no extra field that could hold one.
TEST_F(EvidenceTest, EntriesCarryNoModificationTime) {
  Identities("*", Answer::Json(200, R"([{"uid":"id-1","status":"verified"}])"));
  EvidenceFiles();
  auto body = Make().DownloadEvidences(Context(), {Link(), true});
  ASSERT_TRUE(body) << body.error().Text();
  auto bytes = api::ReadAll(**body);
  ASSERT_TRUE(bytes);
  const std::string& zip = *bytes;
  // Reads a little-endian 16-bit field: the bytes 34 12 give 0x1234. The casts to unsigned char
  // keep bytes from 0x80 up from being sign-extended. The caller must make sure that at + 1 lies
  // inside the archive.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  // The first local header starts at offset 0, so the field offsets below can be used without
  // adding a base.
  ASSERT_TRUE(zip.starts_with("PK\x03\x04"));
  EXPECT_EQ(u16(10), 0u);  // time
  EXPECT_EQ(u16(12), 0u);  // date
  EXPECT_EQ(u16(28), 0u);  // extra field length
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Central directory headers hold one more two-byte version field near the front than local ones,
  // so time, date and extra length lie two bytes later: 12, 14 and 30 instead of 10, 12 and 28.
  EXPECT_EQ(u16(central + 12), 0u);
  EXPECT_EQ(u16(central + 14), 0u);
  EXPECT_EQ(u16(central + 30), 0u);
  ScratchDir dir;
  const auto listing = RunTool({"zipinfo", "-v", dir.Put("evidence.zip", zip).string()}).output;
  // DOS dates count years from 1980, so an all-zero field prints as 1980 with month 0 and day 0,
  // which is no real calendar date.
  EXPECT_NE(listing.find("file last modified on (DOS date/time):          1980 000 0 00:00:00"), std::string::npos)
      << listing;
}

TEST_F(EvidenceTest, FirstSuccessfulIdentityUnlessAllAreAsked) {
  Identities("*", Answer::Json(200, R"([{"uid":"id-1","status":"verified"},{"uid":"id-2","status":"verified"},)"
                                    R"({"uid":"id-3","status":"verified"}])"));
  EvidenceFiles();
  // The answer for id-1 overrides the wildcard route, so the first eligible identity fails while
  // id-2 and id-3 still deliver.
  fake.On(Base::Api, "GET", "/user/identity/id-1/evidence", Answer::Json(500, R"({"message":"broken"})"));
  test_support::LogCapture logs;
  auto first = Download(Make(), false, Link());
  ASSERT_TRUE(first) << first.error().Text();
  // A failed fetch does not use up the single slot: id-1 is logged and passed over, id-2 succeeds,
  // and id-3 is left out.
  EXPECT_EQ(first->names, (std::vector<std::string>{"id-2.zip"}));
  EXPECT_NE(logs.Text().find("could not add evidence for identity"), std::string::npos);

  auto all = Download(Make(), true, Link());
  ASSERT_TRUE(all) << all.error().Text();
  // When all are asked, one failure costs only its own entry.
  EXPECT_EQ(all->names, (std::vector<std::string>{"id-2.zip", "id-3.zip"}));
}

TEST_F(EvidenceTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string link;
    std::string want;  // code and message, or the sentinel's text
  };
  const std::vector<Case> cases = {
      {"no identity holds evidence",
       [&] { Identities("*", Answer::Json(200, R"([{"uid":"id-1","status":"pending"},{"uid":"id-2"}])")); }, Link(),
       "no evidence found"},
      {"every evidence is missing",
       [&] {
         Identities("*", Answer::Json(200, R"([{"uid":"id-1","status":"verified"}])"));
         fake.On(Base::Api, "GET", "/user/identity/*/evidence", Answer::Json(404, R"({"message":"gone"})"));
       },
       Link(), "missing_signing_evidence: Error signing evidence was not found"},
      {"identity lookup fails", [&] { Identities("b", Answer::Json(500, R"({"message":"down"})")); }, Link(),
       "unknown_error: Unable to fetch identities"},
      {"relative link", [] {}, "sign?file-a=x", "invalid_request_url: Unable to parse request URL"},
      {"link naming no document", [] {}, "https://app.example/#" + kKeyHex,
       "invalid_request_url: Unable to extract signer token from request URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the wildcard routes of one case would still answer in the next.
    fake.ClearRoutes();
    c.script();
    auto zip = Download(Make(), true, c.link);
    ASSERT_FALSE(zip);
    // This outcome must be the sentinel itself, so that callers can test for it; the other cases
    // are compared by code and message.
    if (c.want == "no evidence found") {
      EXPECT_TRUE(errors::Is(zip.error(), ErrNoEvidenceFound));
      EXPECT_EQ(zip.error(), ErrNoEvidenceFound);
    } else {
      EXPECT_EQ(CodeAndMessage(zip.error()), c.want) << zip.error().Text();
    }
  }
  // A link without documents must not lead to a lookup with an empty file id, which would appear
  // as a doubled slash in the path.
  EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/file//*").empty());
}

TEST_F(EvidenceTest, SignerTokenOfTheLinkAuthorisesWhenTheServiceHasNone) {
  Identities("*", Answer::Json(200, R"([{"uid":"id-1","status":"verified"}])"));
  EvidenceFiles();
  // The two runs use the same link, so only the Service's own Authorization differs. All files
  // share id-1, hence one evidence request per run.
  ASSERT_TRUE(Download(Make(""), true, Link("&t=tok-1")));
  ASSERT_TRUE(Download(Make("Bearer configured"), true, Link("&t=tok-1")));
  std::vector<std::string> seen;
  for (const auto& r : fake.Requests(Base::Api, "GET", "/user/identity/*/evidence")) {
    seen.push_back(r.Header("Authorization"));
  }
  // The configured value wins over the link's token, which serves only as a fallback.
  EXPECT_EQ(seen, (std::vector<std::string>{"Bearer tok-1", "Bearer configured"}));
}

TEST_F(EvidenceTest, IdentityLookupOfNoFilesAsksNothing) {
  Service s = Make();
  auto none = s.getIdentitiesByFileIDs(Context(), {}, *s.apiClient());
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(EvidenceTest, MockReturnsTheSampleArchiveForAnyLink) {
  // The switch lies outside the Service. It is turned off again before the first assertion,
  // because a failing ASSERT returns at once and would leave it on for later tests.
  SetEvidenceDownloadMock(true);
  auto zip = Download(Make(), false, "not a link at all");
  SetEvidenceDownloadMock(false);
  ASSERT_TRUE(zip) << zip.error().Text();
  EXPECT_TRUE(zip->intact);
  EXPECT_TRUE(fake.Journal().empty());
  ASSERT_FALSE(zip->names.empty());
  for (const auto& name : zip->names) {
    EXPECT_TRUE(name.starts_with("response/") || name.starts_with("__MACOSX/response/._")) << name;
  }
  ScratchDir dir;
  // If the entry were missing, indexing the map would yield an empty string, and the check by
  // content below would fail.
  auto picture = dir.Put("face.jpg", zip->contents["response/SmPl3x4mPl3_userface.jpg"]);
  EXPECT_NE(RunTool({"file", picture.string()}).output.find("JPEG image data"), std::string::npos);
}

TEST_F(EvidenceTest, OneShotEvidenceComesFromTheProcess) {
  // The evidence URL is given as a path only and is resolved against the one-shot service.
  fake.On(Base::OneShot, "GET", "/process/p-1",
          Answer::Json(200, R"({"process":{"output":{"evidences_url":"/evidence/p-1"}}})"));
  fake.On(Base::OneShot, "GET", "/evidence/p-1", Answer{200, {}, "PK one-shot evidence"});
  fake.On(Base::OneShot, "GET", "/process/p-2", Answer::Json(200, R"({"process":{"output":{}}})"));
  Service s = Make();
  auto body = s.DownloadOneShotEvidences(Context(), "https://id.example/start?process_id=p-1#" + kKeyHex);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*api::ReadAll(**body), "PK one-shot evidence");

  // This link has no key fragment, yet the complaint is about the evidence URL: the key is not
  // needed for evidence.
  auto none = s.DownloadOneShotEvidences(Context(), "https://id.example/start?process_id=p-2");
  ASSERT_FALSE(none);
  // Nothing stands before the colon because this error carries no code.
  EXPECT_EQ(CodeAndMessage(none.error()), ": Unable to get EvidencesURL");
  auto no_id = s.DownloadOneShotEvidences(Context(), "https://id.example/start?x=1");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(CodeAndMessage(no_id.error()), "invalid_request_url: Unable to extract process id from request URL");
}

TEST(OneShotLinks, ProcessIdDecides) {
  auto yes = IsOneShotURL("https://id.example/start?process_id=42#key&x");
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  auto no = IsOneShotURL("https://id.example/start?x=1");
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
  // A relative link is an error rather than a plain "no", even though it holds a process_id. This
  // checks the Result, while the line above checks the value inside it.
  EXPECT_FALSE(IsOneShotURL("relative/link?process_id=42"));
  // The key fragment never becomes part of the process id.
  EXPECT_EQ(*getProcessID("https://id.example/start?process_id=42#key"), "42");
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
