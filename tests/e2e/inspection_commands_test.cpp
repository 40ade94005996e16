// verify, revoke, info, hash and has-pades-signatures through the built program.
#include <nlohmann/json.hpp>

#include "e2e/document_commands.hpp"
#include "support/quirky_pdf.hpp"

namespace norvanta::e2e {
namespace {

using fake::Base;
using nlohmann::json;

class InspectionCommands : public CommandsOnDocuments {};

TEST_F(InspectionCommands, TheIndependentDigestMatchesThePublishedValues) {
  // Guards the script that the hash checks below trust.
  EXPECT_EQ(IndependentKeccak256(Put("empty", "")),
            "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(IndependentKeccak256(Put("abc", "abc")),
            "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST_F(InspectionCommands, HashPrintsTheWholeDocumentKeccakWithoutLineEnd) {
  // A document of many hash blocks, with a content stream of varied bytes.
  std::string content;
  for (int i = 0; i < 40000; ++i) content += std::to_string(i * 7919 % 10007) + " ";
  const std::string big =
      DocumentPdf("", " /Contents 4 0 R",
                  {"<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
  const std::string path = Put("big.pdf", big);
  const std::string expected = IndependentKeccak256(path);
  ASSERT_EQ(expected.size(), 66u);

  Ran from_file = Uxm({"hash", path});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.out, expected);
  Ran from_stdin = Uxm({"hash"}, big);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, expected);
  EXPECT_TRUE(CommandRequests().empty());
}

TEST_F(InspectionCommands, HasPadesSignaturesTellsSignedFromUnsignedDocuments) {
  const std::string field = "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R";
  const std::string signature_value =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 0 0 0] /Contents <00> >>";
  const std::string form = " /AcroForm << /Fields [4 0 R] /SigFlags 3 >>";
  struct Case {
    const char* name;
    std::string pdf;
    std::string out;
  } cases[] = {
      {"no form", DocumentPdf(), "false"},
      {"an empty signature field", DocumentPdf(form, " /Annots [4 0 R]", {field + " >>"}), "false"},
      {"a signed field", DocumentPdf(form, " /Annots [4 0 R]", {field + " /V 5 0 R >>", signature_value}), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Put("doc.pdf", c.pdf);
    Ran r = Uxm({"has-pades-signatures", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // info reads signed and unsigned documents alike.
    Ran info = Uxm({"info", path});
    ASSERT_EQ(info.status, 0) << info.err << info.out;
    EXPECT_EQ(json::parse(info.out)["hash"], IndependentKeccak256(path));
  }
  Ran not_pdf = Uxm({"has-pades-signatures", Put("notes.txt", "just text")});
  EXPECT_EQ(not_pdf.status, 1);
  EXPECT_NE(not_pdf.out, "false");
}

// Damage that reaches the program's own arithmetic and error paths: a stream length at the
// largest integer (the seek past it must not overflow; qpdf gives up on that object), a catalog
// nested too deep for qpdf, and a catalog qpdf cannot find, whose exception the error path
// carries (under AddressSanitizer, through frames it must unpoison; `seal` below does the same).
// `info` reads what it needs of them; whether they hold signatures is not answered from what qpdf
// left out, and the error says what that is. What qpdf notes without losing anything the document
// uses (an empty object nothing refers to, as an image converter writes one; a blank after the
// "stream" keyword; no "endobj" before the next object; a key held twice with the same value) is
// answered; a key held twice with different values is not.
TEST_F(InspectionCommands, DamagedDocumentsGiveTheirAnswerOrTheirError) {
  const std::string huge_length =
      Put("huge_length.pdf",
          DocumentPdf("", " /Contents 4 0 R", {"<< /Length 9223372036854775807 >>\nstream\nBT ET\nendstream"}));
  Ran info = Uxm({"info", huge_length});
  ASSERT_EQ(info.status, 0) << info.err << info.out;
  EXPECT_EQ(json::parse(info.out)["hash"], IndependentKeccak256(huge_length));
  const std::string junk = test_support::BytesBeforeEndobjPdf();
  const std::string held_twice = test_support::TitleHeldTwicePdf();
  struct Case {
    const char* name;
    std::string pdf;
    std::string answer;  // the error's text when status 1 is expected
    int status;
  } cases[] = {
      {"a stream length at the largest integer", huge_length,
       "the document cannot be read whole: object 4/0: error reading object: ", 1},
      {"a catalog nested too deep", Put("deep.pdf", test_support::DeeplyNestedCatalogPdf()),
       "the document cannot be read whole: object 1 0 (offset 3054): ignoring excessively deeply nested data "
       "structure",
       1},
      {"no catalog", Put("no_catalog.pdf", test_support::CatalogLessPdf()), "unable to find /Root dictionary", 1},
      {"bytes before endobj in the page tree", Put("junk.pdf", junk),
       fmt::format("the document cannot be read whole: object 2 0 (offset {}): expected endobj", junk.find("/Rotate")),
       1},
      {"an empty object nothing refers to", Put("empty.pdf", test_support::EmptyUnusedObjectPdf()), "false", 0},
      {"a blank after the stream keyword", Put("blank.pdf", test_support::BlankAfterStreamKeywordPdf()), "false", 0},
      {"no endobj before the next object", Put("no_endobj.pdf", test_support::NoEndobjBeforeTheNextObjectPdf()),
       "false", 0},
      {"an image named twice with the same reference", Put("same_twice.pdf", test_support::ImageNamedTwicePdf()),
       "false", 0},
      {"a title held twice, the second time empty", Put("held_twice.pdf", held_twice),
       fmt::format("the document cannot be read whole: object 6 0 (offset {}): dictionary has duplicated key /Author",
                   held_twice.find("<< /Title") + 2),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran signatures = Uxm({"has-pades-signatures", c.pdf});
    EXPECT_EQ(signatures.status, c.status) << signatures.out << signatures.err;
    if (c.status == 0) {
      EXPECT_EQ(signatures.out, c.answer);
    } else {
      EXPECT_NE(signatures.out.find(c.answer), std::string::npos) << signatures.out << signatures.err;
    }
  }
}

TEST_F(InspectionCommands, InfoPrintsTheStoredMetadata) {
  const std::string private_key = "1111111111111111111111111111111111111111111111111111111111111111";
  const std::string public_key = "04" + std::string(128, 'a');
  const std::string info = "<< /NorvantaSalt (Salt123) /NorvantaEncryptionPublicKey (" + public_key +
                           ") /NorvantaEncryptionPrivateKey (" + private_key +
                           ") /NorvantaFileUID (fid-9) /NorvantaDocumentOptions "
                           "({\"digitalArchive\":{\"uri\":\"https://da.example/fid-9#doc-key\"}}) >>";
  const std::string path = Put("prepared.pdf", DocumentPdf("", "", {info}, " /Info 4 0 R"));
  const std::string keccak = IndependentKeccak256(path);

  Ran r = Uxm({"info", path});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  json out = json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // nlohmann::json sorts keys; the printed order is checked on the text.
  EXPECT_LT(r.out.find("\"claim_public_key\""), r.out.find("\"claim_private_key\""));
  EXPECT_LT(r.out.find("\"claim_private_key\""), r.out.find("\"hash\""));
  EXPECT_LT(r.out.find("\"hashes\""), r.out.find("\"digital_archive_uri\""));
  EXPECT_LT(r.out.find("\"digital_archive_uri\""), r.out.find("\"salt\""));
  EXPECT_TRUE(r.out.starts_with("{\n  \"claim_public_key\": ")) << r.out;
  EXPECT_EQ(out["claim_public_key"], public_key);
  EXPECT_EQ(out["claim_private_key"], private_key);
  EXPECT_EQ(out["hash"], keccak);
  ASSERT_EQ(out["hashes"].size(), 2u);
  EXPECT_EQ(out["hashes"][0], (json{{"source", "whole_document"}, {"algorithm", "Keccak256"}, {"value", keccak}}));
  EXPECT_EQ(out["hashes"][1]["algorithm"], "SHA-512");
  EXPECT_EQ(out["digital_archive_uri"], "https://da.example/fid-9#doc-key");
  EXPECT_EQ(out["salt"], "Salt123");
  EXPECT_EQ(keys.size(), 6u);

  // A document the system never processed shows every key, empty.
  Ran plain = Uxm({"info", Put("plain.pdf", DocumentPdf())});
  ASSERT_EQ(plain.status, 0) << plain.err;
  json empty = json::parse(plain.out);
  for (const char* key : {"claim_public_key", "claim_private_key", "digital_archive_uri", "salt"}) {
    EXPECT_EQ(empty[key], "") << key;
  }
  EXPECT_EQ(empty["hash"].get<std::string>().size(), 66u);
}

// The verification record of the fake service for the document's hash.
struct VerifyCase {
  const char* name;
  fake::Answer answer;
  int status;
  bool json_out;  // the result is printed
};

TEST_F(InspectionCommands, VerifyReportsTheVerdictAsItsExitStatus) {
  const std::string path = Put("doc.pdf", DocumentPdf());
  const std::string hash = IndependentKeccak256(path);
  auto record = [&](bool verified, bool authentic) {
    return fake::Answer::Json(200,
                              json{{"verified", verified},
                                   {"authentic", authentic},
                                   {"file", {{"hash", hash}}},
                                   {"events",
                                    {{{"scope", "register"},
                                      {"issuer", {{"id", "0xIssuer"}, {"name", "Issuer & Co"}, {"verified", true}}},
                                      {"signature", {{"jurisdiction", "ZertES"}, {"level", "AES"}}}}}}}
                                  .dump());
  };
  VerifyCase cases[] = {
      {"verified and authentic", record(true, true), 0, true},
      {"not authentic", record(true, false), 3, true},
      {"not verified", record(false, true), 3, true},
      {"never registered", fake::Answer::Json(404, R"({"message":"not found"})"), 2, false},
      {"service outage", fake::Answer::Text(500, "database down"), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    ServeConfig();
    fake.On(Base::Api, "GET", "/file/*/verify", c.answer);
    // A second argument is ignored.
    Ran r = Uxm({"verify", path, "ignored-argument"});
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    auto asked = fake.Requests(Base::Api, "GET", "/file/*/verify");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].Path(), "/file/" + hash + "/verify");
    const bool no_match = r.err.find("No match could be found for this document.\n") != std::string::npos;
    EXPECT_EQ(no_match, c.status == 2) << r.err;
    if (c.json_out) {
      ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
      json out = json::parse(r.out);
      EXPECT_EQ(out["file"]["hash"], hash);
      EXPECT_EQ(out["issuer_name"], "Issuer & Co");
      EXPECT_NE(r.out.find("Issuer \\u0026 Co"), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.starts_with("{\n  \"issuer_name\"")) << r.out;
    } else if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.out.find("\"verified\""), std::string::npos) << r.out;
    }
  }
}

TEST_F(InspectionCommands, TheDocumentsClaimKeyNeverReachesTheLogs) {
  const std::string private_key = "7e57" + std::string(60, 'c');
  const std::string path =
      Put("prepared.pdf",
          DocumentPdf("", "", {"<< /NorvantaSalt (s) /NorvantaEncryptionPrivateKey (" + private_key + ") >>"},
                      " /Info 4 0 R"));
  fake.On(Base::Api, "GET", "/file/*/verify", fake::Answer::Json(404, R"({"message":"not found"})"));
  Ran r = Uxm({"-vvvv", "verify", path});
  EXPECT_EQ(r.status, 2) << r.err << r.out;
  EXPECT_NE(r.err.find("level=DEBUG"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(private_key), std::string::npos) << r.err;
}

TEST_F(InspectionCommands, RevokeSendsTheGivenHashOrTheDocumentsHash) {
  fake.On(Base::Api, "PUT", "/file/revoke", fake::Answer::Status(200));
  const std::string path = Put("doc.pdf", DocumentPdf());

  // With --hash the argument is never opened (it does not exist) and standard input is unread.
  Ran by_hash = Uxm({"revoke", "--hash", "0xgiven", Path("missing.pdf").string()}, "not a pdf");
  EXPECT_EQ(by_hash.status, 0) << by_hash.err << by_hash.out;
  EXPECT_EQ(by_hash.out, "");
  Ran by_file = Uxm({"revoke", path});
  EXPECT_EQ(by_file.status, 0) << by_file.err << by_file.out;
  auto sent = fake.Requests(Base::Api, "PUT", "/file/revoke");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body)[0]["hash"], "0xgiven");
  EXPECT_EQ(json::parse(sent[1].body)[0]["hash"], IndependentKeccak256(path));

  Ran missing = Uxm({"revoke", Path("missing.pdf").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.starts_with("error opening input file " + Path("missing.pdf").string() + " err: "))
      << missing.out;

  fake.On(Base::Api, "PUT", "/file/revoke", fake::Answer::Json(403, R"({"message":"not yours"})"));
  Ran refused = Uxm({"revoke", "--hash", "0xother"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("not yours"), std::string::npos) << refused.out;
}

}  // namespace
}  // namespace norvanta::e2e
