// Signed-document downloads: one document as it is, several and one-shot results as a ZIP.
#include "operations/records/download_result.hpp"

#include "operations/service_test_support.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::downloads_test {
namespace {

// Drives Service::Download against a scripted fake server and checks the returned content, the
// archive flag and the requests recorded. SetUp stores a sealed PDF for each of five ids, so every
// test starts with documents that can be fetched and opened. The one-shot tests find document URLs
// in a process record, while the link tests carry them as file parameters in the query. A single
// linked document comes back as the bare PDF, but several linked documents or a one-shot result
// come back as a ZIP.
class DownloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    for (const char* id : {"d1", "d2", "f1", "f2", "f3"}) {
      fake.On(Base::Store, "GET", std::string("/") + id, Answer{200, {}, Seal(MinimalPDF(id)), {}});
    }
  }

  // A signing link of the given archive documents, each under the test key.
  std::string RequestLink(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& extra = "") const {
    std::string query;
    for (const auto& [id, path] : files) {
      // The document URL is itself a query value, so it must be escaped whole. The pair {"f1",
      // "/f1"} becomes file-f1= and the escaped store URL, and each later pair is joined with "&".
      query += (query.empty() ? "" : "&") + std::string("file-") + id + "=" + urls::QueryEscape(Store() + path);
    }
    return "https://app.example/sign?" + query + extra + "#" + kKeyHex;
  }

  // qpdf's verdict on a PDF.
  static bool PdfIsSound(const std::string& pdf) {
    ScratchDir dir;
    // qpdf exits with a nonzero status for warnings as well as for errors, so a PDF that is merely
    // repairable also counts as unsound.
    return RunTool({"qpdf", "--check", dir.Put("doc.pdf", pdf).string()}).status == 0;
  }
};

TEST_F(DownloadTest, OneShotResultIsAnArchiveOfItsDocuments) {
  fake.On(Base::OneShot, "GET", "/process/p-1",
          Answer::Json(200, R"({"process":{"output":{"documents":[{"filename":"contract.pdf","url":")" + Store() +
                                R"(/d1"},{"filename":"../annex.pdf","url":")" + Store() + R"(/d2"}]}}})"));
  // The fragment goes on after the key. The documents decrypt only if the key is taken to end at
  // the "&".
  auto got = Make().Download(Context(), "https://id.example/start?process_id=p-1#" + kKeyHex + "&lang=de", "");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->IsArchive);
  Unzipped zip = Unzip(got->Content);
  EXPECT_TRUE(zip.intact);
  // The "../" of the second filename is dropped, so the entry cannot point outside the directory
  // it is unpacked into.
  EXPECT_EQ(zip.names, (std::vector<std::string>{"contract.pdf", "annex.pdf"}));
  EXPECT_EQ(zip.contents["contract.pdf"], MinimalPDF("d1"));
  EXPECT_TRUE(PdfIsSound(zip.contents["annex.pdf"]));
}

TEST_F(DownloadTest, OneShotRefusals) {
  fake.On(Base::OneShot, "GET", "/process/empty", Answer::Json(200, R"({"process":{"output":{"documents":[]}}})"));
  fake.On(Base::OneShot, "GET", "/process/p-1",
          Answer::Json(200,
                       R"({"process":{"output":{"documents":[{"filename":"a.pdf","url":")" + Store() + R"(/d1"}]}}})"));
  Service s = Make();
  auto none = s.Download(Context(), "https://id.example/start?process_id=empty#" + kKeyHex, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNoSignedDocumentsFound);
  auto keyless = s.Download(Context(), "https://id.example/start?process_id=p-1", "");
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().Text(), "uri does not contain document decription key fragment");
  // The keyless link is refused only after the process has been read, but before any document is
  // requested from the store.
  EXPECT_EQ(fake.Requests(Base::OneShot, "GET", "/process/p-1").size(), 1u);
  EXPECT_TRUE(fake.Requests(Base::Store).empty());
}

TEST_F(DownloadTest, OneDocumentComesAsItIs) {
  auto got = Make().Download(Context(), RequestLink({{"f1", "/f1"}}), "");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->IsArchive);
  EXPECT_EQ(got->Content, MinimalPDF("f1"));
  EXPECT_TRUE(PdfIsSound(got->Content));
}

TEST_F(DownloadTest, SeveralDocumentsComeAsAnArchiveNamedFromTheFileRecords) {
  fake.On(Base::Api, "GET", "/file/a1", Answer::Json(200, R"({"name":"first.pdf"})"));
  fake.On(Base::Api, "GET", "/file/b2", Answer::Json(404, R"({"message":"no"})"));
  fake.On(Base::Api, "GET", "/file/c3", Answer::Json(200, R"({"name":""})"));
  test_support::LogCapture logs;
  auto got = Make("").Download(Context(),
                               RequestLink({{"a1", "/f1"}, {"b2", "/f2"}, {"c3", "/f3"}}, "&signerToken=tok-9"), "");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->IsArchive);
  Unzipped zip = Unzip(got->Content);
  EXPECT_TRUE(zip.intact);
  // A failed lookup (b2) and an empty name (c3) both fall back to a made-up name. They are second
  // and third in the link and get the suffixes 1 and 2.
  EXPECT_EQ(zip.names, (std::vector<std::string>{"first.pdf", "Unknown-name-1.pdf", "Unknown-name-2.pdf"}));
  EXPECT_EQ(zip.contents["Unknown-name-2.pdf"], MinimalPDF("f3"));
  // The link's signer token reads the file records of a Service without Authorization.
  for (const auto& r : fake.Requests(Base::Api, "GET", "/file/*")) EXPECT_EQ(r.Header("Authorization"), "Bearer tok-9");
  EXPECT_NE(logs.Text().find("File could not be retrieved"), std::string::npos);
  EXPECT_EQ(logs.Text().find(kKeyHex), std::string::npos);
}

TEST_F(DownloadTest, ADocumentThatCannotBeFetchedEndsTheDownload) {
  // Takes the place of the sealed /f2 answer from SetUp. The first document still arrives, yet no
  // partial archive is returned.
  fake.On(Base::Store, "GET", "/f2", Answer::Text(502, "<html>bad gateway</html>"));
  auto got = Make().Download(Context(), RequestLink({{"a1", "/f1"}, {"b2", "/f2"}}), "");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("status: 502"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
