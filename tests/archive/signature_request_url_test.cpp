/*
 * Resolves signature request links into the request's identifiers and files with usable keys, and
 * checks what is sent and logged on the way. A short link is followed to the signing page, whose
 * query names the request and the signer token, while the request key comes from the fragment of
 * the short link itself. The request's items are then fetched, and the key in each file link is
 * opened with the request key and written back in plain form. ScriptRequest and ShortLink belong
 * together: the first scripts the redirect and the items, the second carries the key that opens
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "archive/client/nvta_client.hpp"
#include "archive/client/signature_request_url.hpp"
#include "archive_test_support.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/urls/url.hpp"

using namespace norvanta;
using namespace norvanta::archive_test;
using namespace norvanta::archive::client;

namespace {

const std::string kRequestKeyHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
// Serves as the key of the second document and, in the password tests, as the protected form of
// the request key. It must differ from the request key, or the cases that expect a failed opening
// would succeed.
const std::string kSecondKeyHex = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

// The result of the hex decoding is used unchecked, so the argument must be valid hex. A 32-byte
// key gives 44 characters, the last one '=' padding, which is why callers escape it inside links.
std::string B64(const std::string& hex) {
  return encoding::Base64Encode(*encoding::HexDecode(hex), encoding::kURLEncoding);
}

// A document key wrapped with the request key, as a signature request hands it to the service.
std::string Wrapped(const std::string& document_key_hex) {
  // The hex text of the key is sealed, not its bytes. The tests expect resolving to give the
  // URL-safe Base64 of the bytes instead.
  const std::string sealed = Seal(document_key_hex, kRequestKeyHex);
  return encoding::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()),
                                encoding::kURLEncoding);
}

class ResolveTest : public ArchiveServiceTest {
 protected:
  // A short link (one path segment of 10 characters) to a signature request of two documents
  // whose keys are wrapped with the request key. The first names a protection that an opened
  // document key no longer has.
  void ScriptRequest() {
    // The "#dropped" fragment of the redirect must not survive: the resolved link takes its
    // fragment from the short link.
    fake.On(
        Base::ShortLinks, "GET", "/Xy7kP2qLmZ",
        Answer{
            302, {{"Location", "https://app.example/sign?signatureRequestID=sr-1&signerToken=tok-1#dropped"}}, "", {}});
    // The second item states no key type, yet its key must be opened as well.
    const std::string items = R"({"id":"sr-1","envelope_items":[)"
                              R"({"link":")" +
                              Store() + "/f1#key=" + urls::QueryEscape(Wrapped(kKeyHex)) +
                              R"(&pass_enc=xor-b58&type=enc_doc_enc_key&v=1","filename":"a.pdf","file_id":"f1"},)"
                              R"({"link":")" +
                              Store() + "/f2#key=" + urls::QueryEscape(Wrapped(kSecondKeyHex)) +
                              R"(&v=1","filename":"b.pdf","file_id":"f2"}]})";
    fake.On(Base::Document, "GET", "/signature/request/sr-1", Answer::Json(200, items));
  }

  std::string ShortLink() const {
    return Short() + "/Xy7kP2qLmZ#key=" + urls::QueryEscape(B64(kRequestKeyHex)) + "&type=key_enc_key&v=1";
  }
};

TEST_F(ResolveTest, ShortLinkWithWrappedKeysResolvesToDocumentKeys) {
  ScriptRequest();
  LogCapture logs;
  // The client has no authorization of its own, which leaves the signer token as the credential
  // for the lookup.
  auto resolved = ResolveSignatureRequestURL(Context(), *DocClient(""), ShortLink(), "");
  ASSERT_TRUE(resolved) << resolved.error().Text();

  EXPECT_EQ(resolved->SignatureRequestID, "sr-1");
  EXPECT_EQ(resolved->SignerToken, "tok-1");
  EXPECT_EQ(resolved->EncryptionScheme, (EncryptionSchemeV1{B64(kRequestKeyHex), "", "key_enc_key"}));
  EXPECT_EQ(resolved->URL.host, "app.example");
  EXPECT_EQ(resolved->URL.fragment, resolved->EncryptionScheme.ToFragment());
  ASSERT_EQ(resolved->Files.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> want = {{"f1", kKeyHex}, {"f2", kSecondKeyHex}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& file = resolved->Files[i];
    EXPECT_EQ(file.ID, want[i].first);
    // The opened key is marked as a plain document key, and the middle field is empty even for the
    // first file, whose link named a protection.
    EXPECT_EQ(file.EncryptionScheme, (EncryptionSchemeV1{B64(want[i].second), "", "doc_enc_key"}));
    EXPECT_EQ(file.URL.fragment, "key=" + urls::QueryEscape(B64(want[i].second)) + "&type=doc_enc_key&v=1");
  }
  EXPECT_EQ(resolved->Files[0].Filename, "a.pdf");

  // The short link gets no credential; the signer token of the link authorises the lookup.
  auto short_requests = fake.Requests(Base::ShortLinks);
  ASSERT_EQ(short_requests.size(), 1u);
  EXPECT_EQ(short_requests[0].target, "/Xy7kP2qLmZ");
  EXPECT_FALSE(short_requests[0].HasHeader("Authorization"));
  auto lookups = fake.Requests(Base::Document, "GET", "/signature/request/*");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Header("Authorization"), "Bearer tok-1");

  // Neither keys nor the signer token reach the logs.
  const std::string text = logs.Text();
  // The key is searched for in hex, in Base64 and in escaped Base64, because it could reach a log
  // in any of these spellings.
  for (const std::string& secret : {kRequestKeyHex, B64(kRequestKeyHex), urls::QueryEscape(B64(kRequestKeyHex)),
                                    kKeyHex, B64(kKeyHex), std::string("tok-1")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Shows that the capture did receive the log of this call; with an empty log the searches above
  // would pass without proving anything.
  EXPECT_NE(text.find("parsing SR URL"), std::string::npos);
}

TEST_F(ResolveTest, TheWrittenFileLinkFetchesTheDocument) {
  ScriptRequest();
  // The body is sealed with the second document key, so the plain text comes out only if the
  // written link carries exactly that key.
  fake.On(Base::Store, "GET", "/f2", Answer{200, {}, Seal("%PDF second", kSecondKeyHex), {}});
  auto client = NewNvtaClient(DocClient(""));
  auto resolved = client->ResolveSignatureRequestURL(Context(), ShortLink(), "");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  const std::string link = resolved->Files[1].URL.String();
  // The padding '=' is "%3D" in the fragment, and writing the URL escapes the '%' again, giving
  // "%253D". Fetching has to cope with this double escaping.
  EXPECT_NE(link.find("%253D"), std::string::npos) << link;
  auto fetched = client->FetchDocument(Context(), link, "");
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->Body, "%PDF second");
}

// Configured authorization takes precedence over the signer token for the lookup, but the token is
// still returned to the caller.
TEST_F(ResolveTest, AClientWithItsOwnAuthorizationKeepsIt) {
  ScriptRequest();
  auto resolved = ResolveSignatureRequestURL(Context(), *DocClient("Bearer configured"), ShortLink(), "");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  EXPECT_EQ(resolved->SignerToken, "tok-1");
  auto lookups = fake.Requests(Base::Document, "GET", "/signature/request/*");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].Header("Authorization"), "Bearer configured");
}

TEST_F(ResolveTest, AnUnknownRequestFallsBackToTheFileParameters) {
  fake.On(Base::Document, "GET", "/signature/request/gone", Answer::Json(404, R"({"message":"not found"})"));
  // A parameter "file-abc" gives a file with the identifier "abc", and a bare "file" gives one
  // with an empty identifier.
  const std::string link = Doc() + "/sign?signatureRequestID=gone&file-abc=" + urls::QueryEscape(Store() + "/f1") +
                           "&file=" + urls::QueryEscape(Store() + "/f0") + "#" + kKeyHex;
  auto resolved = ResolveSignatureRequestURL(Context(), *DocClient(), link, "");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  // The identifier from the link is cleared because the service does not know the request.
  EXPECT_EQ(resolved->SignatureRequestID, "");
  ASSERT_EQ(resolved->Files.size(), 2u);
  // Files are matched by identifier, not by position, so the test does not depend on their order.
  for (const auto& file : resolved->Files) {
    EXPECT_TRUE(file.ID == "" || file.ID == "abc") << file.ID;
    EXPECT_EQ(file.URL.path, file.ID.empty() ? "/f0" : "/f1");
    // The files have no key of their own and take the one from the fragment of the outer link. A
    // bare key counts as a document key and keeps its hex spelling.
    EXPECT_EQ(file.EncryptionScheme, (EncryptionSchemeV1{kKeyHex, "", "doc_enc_key"}));
    EXPECT_EQ(file.URL.fragment, "key=" + kKeyHex + "&type=doc_enc_key&v=1");
  }
}

TEST_F(ResolveTest, AnEnvelopeItemWithoutLinkLeavesTheQueryFiles) {
  fake.On(Base::Document, "GET", "/signature/request/sr-2",
          Answer::Json(200, R"({"id":"sr-2","envelope_items":[{"filename":"x.pdf"}]})"));
  auto resolved =
      ResolveSignatureRequestURL(Context(), *DocClient(), Doc() + "/sign?signatureRequestID=sr-2#" + kKeyHex, "");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  EXPECT_EQ(resolved->SignatureRequestID, "sr-2");
  // An item without a link yields no file, and it does not make the call fail either.
  EXPECT_TRUE(resolved->Files.empty());
  // With no file to open, the key of the link is not passed on: both the scheme and the fragment
  // come back empty.
  EXPECT_TRUE(resolved->EncryptionScheme.isZero());
  EXPECT_EQ(resolved->URL.fragment, "");
}

TEST_F(ResolveTest, WrappedKeysNeedAKeyEncryptionKeyThatOpens) {
  struct Case {
    const char* name;
    std::string request_fragment, password, want;
  };
  const std::vector<Case> cases = {
      {"request key stated as document key", "key=" + kRequestKeyHex + "&type=doc_enc_key&v=1", "",
       "Unexpected sr encryption scheme got: doc_enc_key, expected key_enc_key"},
      {"password for an unprotected request key", "key=" + kRequestKeyHex + "&type=key_enc_key&v=1", "pw",
       "Unable decrypt encrypted file key"},
      // The link holds the protected form of the request key, which is not the key that wrapped.
      {"protected request key without password", "key=" + kSecondKeyHex + "&pass_enc=xor-b58&type=key_enc_key&v=1", "",
       "Unable decrypt encrypted file key"},
  };
  for (const auto& c : cases) {
    const std::string link =
        Doc() + "/sign?file-a=" +
        urls::QueryEscape(Store() + "/f1#key=" + urls::QueryEscape(Wrapped(kKeyHex)) + "&type=enc_doc_enc_key&v=1") +
        "#" + c.request_fragment;
    auto resolved = ResolveSignatureRequestURL(Context(), *DocClient(), link, c.password);
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_EQ(CodeAndMessage(resolved.error()), "failed_to_parse_signature_request_URL: " + c.want) << c.name;
  }
}

// The document identifiers of a request need no key: a link whose request key is
// password-protected gives them without the password, though it cannot be resolved without it.
TEST_F(ResolveTest, FileIdentifiersAreReadWithoutOpeningAKey) {
  ScriptRequest();
  const std::string protected_link =
      Short() + "/Xy7kP2qLmZ#key=" + urls::QueryEscape(B64(kSecondKeyHex)) + "&pass_enc=xor-b58&type=key_enc_key&v=1";
  // Confirms that this link really needs the password, so that reading the identifiers below says
  // something.
  auto resolved = ResolveSignatureRequestURL(Context(), *DocClient(""), protected_link, "");
  ASSERT_FALSE(resolved);
  for (const std::string& link : {protected_link, ShortLink()}) {
    auto ids = SignatureRequestFileIDs(Context(), *DocClient(""), link);
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(*ids, (std::vector<std::string>{"f1", "f2"}));
  }
}

TEST(ShortLinks, RecognisedByHostOrByAShortSinglePathSegment) {
  struct Case {
    std::string link;
    bool short_link;
  };
  // The length counts the leading '/': a single segment qualifies from 10 to 23 bytes, and the
  // cases stand on both sides of each limit.
  const std::vector<Case> cases = {
      {"https://app.example/12345678", false},                 // 9 bytes
      {"https://app.example/123456789", true},                 // 10 bytes
      {"https://app.example/" + std::string(22, 'a'), true},   // 23 bytes
      {"https://app.example/" + std::string(23, 'a'), false},  // 24 bytes
      {"https://app.example/abcd/efghij", false},
      {"https://go.example/a/b/c", true},
      {"https://links.s.norvanta.test:8443/a/b/c", true},
      {"https://app.example/sign", false},
  };
  for (const auto& c : cases) {
    auto url = urls::ParseURL(c.link);
    ASSERT_TRUE(url) << c.link;
    EXPECT_EQ(isShortenedURL(*url, "s.norvanta.test"), c.short_link) << c.link;
  }
}

TEST(ShortLinks, LoggedLinksCarryNeitherKeyNorSignerToken) {
  auto url = urls::ParseURL("https://app.example/sign?signatureRequestID=sr&signerToken=secret#key=" + kKeyHex +
                            "&type=key_enc_key&v=1");
  ASSERT_TRUE(url);
  const std::string logged = LoggedLink(*url);
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kKeyHex), std::string::npos) << logged;
  // A digest takes the place of the key, so log lines about the same key can still be matched with
  // each other.
  EXPECT_NE(logged.find(crypto::KeyDigest(kKeyHex)), std::string::npos) << logged;
  EXPECT_NE(logged.find("signatureRequestID=sr"), std::string::npos) << logged;
}

}  // namespace
