// Signing-process creation: the request keys that wrap the documents' keys, and the accepted
// trust service providers.
#include "operations/records/signing_process_created.hpp"

#include "operations/service_test_support.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::downloads_test {
namespace {

// Serves one process with three signature requests whose ids follow the order of the signers in
// Request. Two signers share an address that is spelled in different case, in the request as well
// as in the reply, so the tests can tell whether keys are matched by address regardless of case.
class SigningProcessTest : public ServiceTest {
 protected:
  void SetUp() override {
    fake.On(Base::Store, "GET", "/f*", Answer::Status(200));
    fake.On(Base::Api, "POST", "/signing-processes",
            Answer::Json(201, R"({"process_id":"sp-1","name":"p","signature_requests":[)"
                              R"({"id":"sr-1","signer":{"email":"ANNA@example.com"}},)"
                              R"({"id":"sr-2","signer":{"email":"anna@example.com"}},)"
                              R"({"id":"sr-3","signer":{"email":"bob@example.com"}}]})"));
  }

  // Gives each signer its own "caller-key", so that a test can see whether the caller's parameters
  // are sent on or dropped.
  api::SignatureRequest Signer(std::string email, std::vector<std::string> links) {
    api::SignatureRequest signer;
    signer.Email = std::move(email);
    signer.EncryptionParams = api::EncryptionParams{"caller-key", ""};
    for (auto& link : links) {
      api::EnvelopeItem item;
      item.DigitalArchiveLink = std::move(link);
      item.Filename = "doc.pdf";
      signer.EnvelopeItems.push_back(std::move(item));
    }
    return signer;
  }

  api::CreateSigningProcessRequest Request(bool send_email) {
    api::CreateSigningProcessRequest request;
    request.Name = "p";
    request.SendEmail = send_email;
    // The links carry the same document key in two forms, as a bare fragment and as a key= field,
    // and both have to be understood.
    request.Signers.push_back(Signer("Anna@Example.com", {Store() + "/f1#" + kKeyHex, ""}));
    request.Signers.push_back(Signer("anna@example.com", {Store() + "/f2#key=" + kKeyHex + "&type=doc_enc_key&v=1"}));
    request.Signers.push_back(Signer("bob@example.com", {Store() + "/f3#" + kKeyHex}));
    return request;
  }

  // The body the service received.
  nlohmann::json Sent() {
    auto posts = fake.Requests(Base::Api, "POST", "/signing-processes");
    // Does not stop the test when nothing was posted: the caller then gets a null JSON value next
    // to the failed count.
    EXPECT_EQ(posts.size(), 1u);
    return posts.empty() ? nlohmann::json() : nlohmann::json::parse(posts[0].body);
  }

  // The document key of an envelope link, unwrapped with the request key (hex).
  static std::string Unwrap(const std::string& link, const std::string& request_key) {
    auto url = urls::ParseURL(link);
    EXPECT_TRUE(url) << link;
    auto [fields, err] = urls::ParseQuery(url->fragment);
    EXPECT_EQ(fields.Get("type"), "enc_doc_enc_key");
    // The wrapped key travels as URL-safe Base64 text; decoded, it is the raw bytes that
    // DecryptEncryptionKey takes.
    auto wrapped = encoding::Base64Decode(fields.Get("key"), encoding::kURLEncoding);
    EXPECT_TRUE(wrapped);
    std::string sealed(wrapped->begin(), wrapped->end());
    auto key = pdf::crypt::DecryptEncryptionKey(Context(), sealed, request_key, "", "");
    // The error text takes the key's place, so the caller's comparison fails and shows the cause.
    return key ? *key : "cannot unwrap: " + key.error().Text();
  }
};

// With SendEmail off, the request keys come back to the caller, listed by signature request id.
TEST_F(SigningProcessTest, SignersSharingAnEmailShareTheirKey) {
  auto created = Make().CreateSigningProcess(Context(), Request(false));
  ASSERT_TRUE(created) << created.error().Text();
  const auto& keys = created->Keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.at("sr-1"), keys.at("sr-2"));
  EXPECT_NE(keys.at("sr-1"), keys.at("sr-3"));
  EXPECT_EQ(created->Process.ID, "sp-1");

  nlohmann::json sent = Sent();
  // Each signer's documents open with the key its signature request is given.
  const std::pair<int, std::string> opened[] = {{0, "sr-1"}, {1, "sr-2"}, {2, "sr-3"}};
  for (const auto& [signer, request_id] : opened) {
    SCOPED_TRACE(request_id);
    const auto& item = sent["signers"][signer]["envelope_items"][0];
    EXPECT_EQ(Unwrap(item["link"], keys.at(request_id)), kKeyHex);
    // Request sets neither id; both match the last path segment of the link, so signer 0 with /f1
    // gives f1.
    EXPECT_EQ(item["file_id"], "f" + std::to_string(signer + 1));
    EXPECT_EQ(item["document_id"], "f" + std::to_string(signer + 1));
    EXPECT_EQ(sent["signers"][signer]["encryption_params"]["encryption_key"], "caller-key");
  }
  // An item without a link goes unchanged.
  EXPECT_FALSE(sent["signers"][0]["envelope_items"][1].contains("link"));
  // The keys went to the caller, so the body must not hold a shared one.
  EXPECT_FALSE(sent.contains("encryption_params"));
}

// With SendEmail on, one 32-byte key wraps the documents of the three signers. It goes out in the
// request's own encryption_params, and the caller gets no keys.
TEST_F(SigningProcessTest, SharedKeyGoesToTheServiceOnly) {
  auto created = Make().CreateSigningProcess(Context(), Request(true));
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_TRUE(created->Keys.empty());
  nlohmann::json sent = Sent();
  auto key =
      encoding::Base64Decode(sent["encryption_params"]["encryption_key"].get<std::string>(), encoding::kURLEncoding);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);
  EXPECT_EQ(sent["encryption_params"]["password_algorithm"], "");
  // The body holds the key as URL-safe Base64, whereas Unwrap takes it as hex.
  const std::string hex = encoding::HexEncode(*key);
  for (int signer = 0; signer < 3; ++signer) {
    // The "caller-key" set by Signer is dropped here, unlike in the case without e-mail.
    EXPECT_FALSE(sent["signers"][signer].contains("encryption_params"));
    EXPECT_EQ(Unwrap(sent["signers"][signer]["envelope_items"][0]["link"], hex), kKeyHex);
  }
}

// A link whose key is itself protected (pass_enc), or that has no key, fails the whole call even
// though the other signers' links are usable.
TEST_F(SigningProcessTest, ProtectedOrKeylessLinksCreateNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {Store() + "/f1#key=" + kKeyHex + "&pass_enc=xor-b58&type=doc_enc_key&v=1",
       "signer 1 item 0: failed to encrypt document key: "},
      {Store() + "/f1", "signer 1 item 0: failed to encrypt document key: "},
  };
  for (const auto& [link, want] : cases) {
    SCOPED_TRACE(link);
    auto request = Request(false);
    // The message counts from zero: changing Signers[1] and its EnvelopeItems[0] yields "signer 1
    // item 0".
    request.Signers[1].EnvelopeItems[0].DigitalArchiveLink = link;
    auto created = Make().CreateSigningProcess(Context(), request);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().Text().starts_with(want)) << created.error().Text();
  }
  // One bad link has to stop the call before the process is posted, or the service would keep a
  // process whose documents nobody can open.
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/signing-processes").empty());
}

// Matching is exact: a capital letter or a trailing space is enough to be refused.
TEST(ValidateTSP, AcceptsTheKnownProvidersExactly) {
  for (const char* ok : {"", "sign8", "fidentity"}) EXPECT_TRUE(ValidateTSP(ok)) << ok;
  // The identifier is quoted with its quotes, backslashes and control characters escaped.
  struct Case {
    std::string bad, quoted;
  };
  // The bad values are mostly plain literals and the quoted ones raw: "line\nbreak" goes in with a
  // real newline and must come out with a backslash and an n.
  for (const Case& c : std::vector<Case>{{"Sign8", R"("Sign8")"},
                                         {"sign8 ", R"("sign8 ")"},
                                         {R"(a"b\c)", R"("a\"b\\c")"},
                                         {"line\nbreak", R"("line\nbreak")"}}) {
    auto refused = ValidateTSP(c.bad);
    ASSERT_FALSE(refused) << c.bad;
    EXPECT_TRUE(errors::Is(refused.error(), ErrUnknownTrustServiceProvider));
    EXPECT_EQ(refused.error().Text(),
              "unknown trust service provider " + c.quoted + ", must be one of sign8, fidentity");
  }
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
