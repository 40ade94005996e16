// Signing documents on the PAdES road: one sign request for several documents, valid outputs
// with the inputs left alone, and the append of a signed version behind a protected link.
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "pdf/crypt/archive_cipher.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/hex.hpp"
#include "register_fixture.hpp"
#include "support/external_tool.hpp"
#include "support/test_signer.hpp"

namespace norvanta::operations::register_test {
namespace {

using test_support::ScratchDir;

class SignTest : public RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    ServeUser(true);
    // Every hash handed over is signed at once.
    service.On(Base::Api, "POST", "/file/sign", [this](const fake::Request& r) {
      Json signatures = Json::array();
      for (const auto& item : Json::parse(r.body)) {
        const std::string sha512 = item["hashes"][0]["value"];
        signatures.push_back({{"file_hash", sha512}, {"signature_value", signer.SignSha512(sha512)}});
      }
      return Answer::Json(200, Json{{"request_id", "s1"}, {"status", "success"}, {"signatures", signatures}}.dump());
    });
  }

  static RegisterParams Params() {
    RegisterParams p;
    p.Metadata.Filename = "contract.pdf";
    p.PrepareParams.Scope = "sign";
    p.NoPrepare = true;
    p.SignaturePosition.PageNo = 1;
    p.SignaturePosition.Llx = 40;
    p.SignaturePosition.Lly = 40;
    p.SignaturePosition.Height = 60;
    return p;
  }

  // Grants every write lock for the given time (renewed after 80 % of it while held).
  void GrantLocks(std::int64_t seconds = 3600) {
    const std::int64_t now = std::time(nullptr);
    service.On(
        Base::Api, "POST", "/lock/*",
        Answer::Json(200, fmt::format(R"({{"access_token":"t","issued_at":{},"expires_at":{}}})", now, now + seconds)));
  }

  // Signs one in-memory document; the signed bytes, which pdfsig must find valid.
  static std::string SignValid(const Service& s, const RegisterParams& p, const std::string& pdf) {
    FileReference f;
    f.Document = std::make_shared<std::istringstream>(pdf);
    auto out = s.Register(Context(), f, p);
    EXPECT_TRUE(out) << out.error().Text();
    if (!out) return {};
    std::string signed_pdf = Slurp(**out);
    test_support::ExpectValidSignature(signed_pdf);
    return signed_pdf;
  }

  test_support::TestSigner signer;
};

TEST_F(SignTest, TwoDocumentsAreSignedWithOneRequestAndTheInputsStayAsTheyWere) {
  // Links the archive does not know: nothing is locked and nothing is stored.
  service.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
  ScratchDir dir;
  std::vector<RegisterDocument> documents;
  std::vector<std::string> inputs;
  for (const char* name : {"a.pdf", "b.pdf"}) {
    inputs.push_back(ProcessedPdf(name, service.Url(Base::ShortLinks) + "/id-" + name, std::string("id-") + name));
    FileReference f;
    f.Document = std::make_shared<std::ifstream>(dir.Put(name, inputs.back()), std::ios::binary);
    documents.push_back({f, name});
  }
  Service s = MakeService();

  auto out = s.Register(Context(), documents, Params());
  ASSERT_TRUE(out) << out.error().Text();

  auto signs = service.Requests(Base::Api, "POST", "/file/sign");
  ASSERT_EQ(signs.size(), 1u);
  const Json items = Json::parse(signs[0].body);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "a.pdf");
  EXPECT_EQ(items[1]["name"], "b.pdf");
  EXPECT_EQ(items[0]["id"], "id-a.pdf");
  EXPECT_EQ(signs[0].Query(), "legal_weight=ses");
  ASSERT_EQ(out->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string signed_pdf = Slurp(*(*out)[i]);
    EXPECT_TRUE(signed_pdf.starts_with(inputs[i]));
    test_support::ExpectValidSignature(signed_pdf);
    EXPECT_EQ(dir.Get(i == 0 ? "a.pdf" : "b.pdf"), inputs[i]);
  }
  EXPECT_TRUE(service.Requests(Base::Store).empty());
}

// Frames a sealed piece as the archive stores it.
std::string Chunk(const std::string& data) {
  std::string out = "NVT\x01";
  auto n = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  return out + data;
}

TEST_F(SignTest, TheSignedVersionIsAppendedUnderTheKeyThatThePasswordOpens) {
  // The document key, and the pad that protects it in the link ("xor-b58").
  std::vector<std::uint8_t> key(32), pad(32), protected_key(32);
  for (std::size_t i = 0; i < 32; ++i) {
    key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pad[i] = static_cast<std::uint8_t>(i * 37 + 11);
    protected_key[i] = key[i] ^ pad[i];
  }
  const std::string hex_key = encoding::HexEncode(key);
  const std::string password = encoding::Base58Encode(pad);
  const std::string link = service.Url(Base::ShortLinks) + "/sh0rtid#key=" + encoding::HexEncode(protected_key) +
                           "&pass_enc=xor-b58&type=doc_enc_key&v=1";
  const std::string unsigned_pdf = ProcessedPdf("Contract", link);
  auto seal = [&](const std::string& plain) {
    std::istringstream in(plain);
    auto sealed = pdf::crypt::EncryptFile(Context(), in, hex_key);
    EXPECT_TRUE(sealed);
    return sealed ? *sealed : std::string();
  };

  std::mutex mu;
  std::string stored = Chunk(seal(unsigned_pdf));
  GrantLocks();
  // A fetch carries the key hash; a resolution of the short link carries nothing.
  service.On(Base::ShortLinks, "GET", "/sh0rtid", [&](const fake::Request& r) {
    if (!r.HasHeader("Authorization")) {
      return Answer{302, {{"Location", service.Url(Base::Store) + "/bucket/storage/document/stored-id"}}, "", {}};
    }
    std::lock_guard lock(mu);
    return Answer{200, {{"Nvta-Version", "3"}}, stored, {}};
  });
  service.On(Base::Store, "PUT", "/bucket/*", [&](const fake::Request& r) {
    std::lock_guard lock(mu);
    stored += Chunk(r.body);
    return Answer::Status(200);
  });
  Service s = MakeService();
  RegisterParams p = Params();
  p.Password = password;
  p.PrepareParams.EncryptionHexKey = std::string(64, 'f');  // not the archived copy's key

  const std::string signed_pdf = SignValid(s, p, unsigned_pdf);
  ASSERT_FALSE(signed_pdf.empty());

  auto puts = service.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("If-Match"), "3");
  auto fetched = s.archiveService()->FetchDocument(Context(), link, password);
  ASSERT_TRUE(fetched) << fetched.error().Text();
  EXPECT_EQ(fetched->Body, signed_pdf);

  // Neither the key, its protected form, the password nor the link's fragment reach a log.
  const std::string logged = logs.Text();
  for (const std::string& secret : {hex_key, encoding::HexEncode(protected_key), password, link}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignTest, FailedSigningsSignNothingAndLeaveNoLockRenewed) {
  struct Case {
    const char* name;
    std::string archived_title;  // the archived copy's title; "Contract" is the local document's
    std::string legal_weight, name_overwrite;
    std::string code;
    std::string text = {};  // of the failure, when it has no code
    std::size_t locks = 1;  // taken before the failure; what needs no lock fails before any is taken
  };
  const std::vector<Case> cases = {
      {"archived copy signed by someone else", "Signed by someone else", "", "", "da_have_newer_version"},
      {"name overwrite with qes", "Contract", "QES", "Other", "invalid_legal_weight", "", 0},
      // A differing copy that is no document fails as the reader fails on it.
      {"archived copy that is no document", "", "", "", "", "not a PDF document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearJournal();
    const std::string link = service.Url(Base::ShortLinks) + "/sh0rtid#" + std::string(64, 'a');
    GrantLocks(2);
    std::istringstream archived(c.archived_title.empty() ? std::string("no document at all")
                                                         : ProcessedPdf(c.archived_title, link));
    auto sealed = pdf::crypt::EncryptFile(Context(), archived, std::string(64, 'a'));
    ASSERT_TRUE(sealed);
    service.On(Base::ShortLinks, "GET", "/sh0rtid", Answer{200, {}, *sealed, {}});
    Service s = MakeService();
    RegisterParams p = Params();
    p.Metadata.LegalWeight = c.legal_weight;
    p.NameOverwrite = c.name_overwrite;
    FileReference f;
    f.Document = std::make_shared<std::istringstream>(ProcessedPdf("Contract", link));

    auto out = s.Register(Context(), f, p);
    ASSERT_FALSE(out);
    EXPECT_EQ(CodeOf(out.error()), c.code) << out.error().Text();
    EXPECT_NE(out.error().Text().find(c.text), std::string::npos) << out.error().Text();
    EXPECT_TRUE(service.Requests(Base::Api, "POST", "/file/sign").empty());
    // A held lock would be renewed after 1.6 s; the failed call stopped its renewal.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(service.Requests(Base::Api, "POST", "/lock/*").size(), c.locks);
  }
}

TEST_F(SignTest, AnUnprocessedDocumentIsPreparedWithItsSignaturePageThenSigned) {
  service.On(Base::Api, "GET", "/shortener/*", Answer::Status(404));
  service.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
  Service s = MakeService();
  RegisterParams p = Params();
  p.NoPrepare = false;
  p.PrepareParams.SignaturePage = true;
  p.PrepareParams.EncryptionHexKey = std::string(64, 'a');
  p.SignaturePosition = {};

  const std::string signed_pdf = SignValid(s, p, OnePagePdf("<< /Title (Plain) >>"));
  ASSERT_FALSE(signed_pdf.empty());
  ScratchDir dir;
  auto info = test_support::RunTool({"pdfinfo", dir.Put("signed.pdf", signed_pdf).string()});
  const std::size_t pages = info.output.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info.output;
  EXPECT_EQ(std::stoi(info.output.substr(pages + 6)), 2) << info.output;
  ASSERT_EQ(service.Requests(Base::Api, "POST", "/file/sign").size(), 1u);
  EXPECT_TRUE(service.Requests(Base::Api, "POST", "/file/register").empty());
}

}  // namespace
}  // namespace norvanta::operations::register_test
