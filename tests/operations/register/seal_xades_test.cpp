// Sealing XML documents through the fake service, which signs the hash it is sent with a test
// key; the sealed documents are judged by xmlsec1.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "operations/verify_test_support.hpp"
#include "operations/xades/signature.hpp"
#include "platform/errors/error.hpp"
#include "support/external_tool.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::operations {
namespace {

using fake::Answer;
using fake::Base;
using nlohmann::json;
using test_support::RunTool;
using test_support::XmlSealSigner;
using testing::WithDocument;

// Follows XML documents through SealXAdES: from canonical form to hash, sign request, returned
// signature element and spliced output. ServeSignatures() answers with signatures made over
// whatever hashes arrive, while XmllintHash() works out with outside tools which hash should have
// arrived, so a wrong canonical form shows even though the signature itself would fit. The other
// tests cover inputs refused before a request and answers refused after it. A test has to set the
// sign route before it seals, and clear the routes before it sets another answer.
constexpr std::string_view kSignRoute = "/file/sign";

// Stream buffer iterators skip no white space, as >> would, which matters because the result is
// compared byte for byte.
std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// "0x" and the hex SHA-256 of xmllint's exclusive canonical form of the document (which keeps
// comments: pass a document without them).
std::string XmllintHash(std::string_view xml) {
  // With -r openssl prints the digest first and the input's name after it, so the first 64
  // characters are the 32 bytes of the SHA-256 in hex.
  const auto digest = RunTool({"openssl", "dgst", "-sha256", "-r"}, test_support::XmllintExclusiveC14n(xml));
  // ASSERT cannot be used in a function that returns a value. After a failed run with no output
  // the function goes on and returns a bare "0x".
  EXPECT_EQ(digest.status, 0) << digest.errors;
  return "0x" + digest.output.substr(0, 64);
}

struct SealFixture : testing::ServiceOverFake {
  // Shared by the route's answers and the checks in the test bodies, so both use the same signer.
  XmlSealSigner signer;

  // The service signs the hash of each request; `edit` may spoil the answer.
  void ServeSignatures(std::function<void(json&)> edit = nullptr) {
    // The handler runs later, when a request comes in, so it keeps its own copy of `edit`, whose
    // parameter is gone by then.
    service.On(Base::Api, "POST", std::string(kSignRoute), [this, edit](const fake::Request& request) {
      const json files = json::parse(request.body);
      json answer = {{"request_id", "req-1"}, {"status", "success"}, {"signatures", json::array()}};
      // Each file gets its own signature, with its id and hash echoed, so a request with two files
      // would be answered with two signatures.
      for (const json& file : files) {
        const std::string hash = file.at("hash");
        answer["signatures"].push_back(
            {{"file_id", file.at("file_id")}, {"file_hash", hash}, {"signature_value", signer.SignatureElement(hash)}});
      }
      // The default nullptr makes an empty std::function, which tests false and leaves the answer
      // as built.
      if (edit) edit(answer);
      return Answer::Json(200, answer.dump());
    });
  }

  std::vector<fake::Request> SignRequests() const {
    return service.Requests(Base::Api, "POST", std::string(kSignRoute));
  }
};

TEST_F(SealFixture, SealedDocumentVerifiesAndKeepsTheInput) {
  struct Case {
    const char* name;
    std::string input;
    // Left empty where the input already is its own normalised form.
    std::string normalised;  // the input without white space between elements
  } cases[] = {
      {"compact, with a declaration and namespaces",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<inv:Invoice xmlns:inv=\"urn:example:invoice\" id=\"A-1\"><inv:Party role=\"seller\">M\xC3\xBCller &amp; "
       "S\xC3\xB6hne</inv:Party><!-- kept --><inv:Amount currency=\"CHF\">120.50</inv:Amount></inv:Invoice>\n",
       ""},
      {"indented, default namespace",
       "<Invoice xmlns=\"urn:example:invoice\">\n  <Amount currency=\"CHF\">120.50</Amount>\n  <Lines>\n"
       "    <Line n=\"1\">Pen</Line>\n  </Lines>\n</Invoice>\n",
       "<Invoice xmlns=\"urn:example:invoice\"><Amount currency=\"CHF\">120.50</Amount><Lines><Line n=\"1\">Pen"
       "</Line></Lines></Invoice>\n"},
  };
  ServeSignatures();
  std::set<std::string> file_ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearJournal();
    auto sealed = Build().SealXAdES(Context(), WithDocument(c.input), "invoice.xml");
    ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
    const std::string out = ReadAll(**sealed);

    const auto verified = signer.Verify(out);
    EXPECT_EQ(verified.status, 0) << verified.errors << "\n" << out;

    // The request: one file, its hash that of xmllint's canonical form of the document.
    const std::string normalised = c.normalised.empty() ? c.input : c.normalised;
    const auto requests = SignRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Query(), "legal_weight=seal&signature_format=xades");
    const json files = json::parse(requests[0].body);
    ASSERT_EQ(files.size(), 1u);
    std::string without_comments = normalised;
    // The hash sent leaves comments out although the sealed document keeps them, so the comment is
    // cut from this copy only. Its text is 13 characters long; the second case has none and find()
    // gives npos.
    if (auto at = without_comments.find("<!-- kept -->"); at != std::string::npos) without_comments.erase(at, 13);
    const std::string hash = XmllintHash(without_comments);
    EXPECT_EQ(files[0]["hash"], hash);
    EXPECT_EQ(files[0]["name"], "invoice.xml");
    // The nested braces make an array with one object, whose two string pairs become its members.
    EXPECT_EQ(files[0]["hashes"], (json::array({{{"algorithm", "SHA-256"}, {"value", hash}}})));
    const std::string file_id = files[0]["file_id"];
    EXPECT_EQ(file_id.size(), 11u);
    EXPECT_EQ(file_id.find_first_not_of("_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos);
    file_ids.insert(file_id);

    // The output is the normalised input with the signature as the root's last child.
    // (RSA PKCS#1 v1.5 signatures are deterministic, so the service's element is made again.)
    const std::size_t root_end = normalised.rfind("</");
    EXPECT_EQ(out, normalised.substr(0, root_end) + signer.SignatureElement(hash) + normalised.substr(root_end));

    // One changed character in the content fails verification.
    std::string tampered = out;
    // Both inputs contain "120.50"; a new case needs it too, because replace() throws when find()
    // gives npos.
    tampered.replace(tampered.find("120.50"), 6, "120.51");
    EXPECT_NE(signer.Verify(tampered).status, 0);
  }
  // The set drops duplicates, so two entries after two cases mean that the ids differ.
  EXPECT_EQ(file_ids.size(), 2u);  // a new file id per seal
}

TEST_F(SealFixture, RefusedBeforeAnyRequest) {
  // The route is ready to sign, so the empty request list at the end shows that the refusals are
  // local and not due to an unanswered call.
  ServeSignatures();
  const std::string signed_doc = "<doc><a>1</a><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/></doc>";
  auto already = Build().SealXAdES(Context(), WithDocument(signed_doc), "doc.xml");
  ASSERT_FALSE(already.has_value());
  EXPECT_TRUE(errors::Is(already.error(), xades::ErrSignatureAlreadyPresent));
  EXPECT_TRUE(already.error() == xades::ErrSignatureAlreadyPresent);  // returned unchanged

  struct Case {
    const char* name;
    std::string input;
    std::string error_prefix;
  } cases[] = {
      {"not XML", "%PDF-1.7 ...", "parse XML: "},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<d>&x;</d>", "parse XML: "},
      {"external DTD", "<!DOCTYPE d SYSTEM \"http://127.0.0.1:9/d.dtd\">\n<d/>", "parse XML: "},
  };
  for (const auto& c : cases) {
    auto sealed = Build().SealXAdES(Context(), WithDocument(c.input), "doc.xml");
    ASSERT_FALSE(sealed.has_value()) << c.name;
    // Searching backwards from position 0 can match only at 0, which makes this a test of the
    // prefix; what follows is the parser's own wording.
    EXPECT_EQ(sealed.error().Text().rfind(c.error_prefix, 0), 0u) << c.name << ": " << sealed.error().Text();
    // Had the external entity been loaded, the first line of a usual passwd file would show up as
    // "root:".
    EXPECT_EQ(sealed.error().Text().find("root:"), std::string::npos) << sealed.error().Text();
  }
  auto nothing = Build().SealXAdES(Context(), FileReference{}, "doc.xml");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().Text(), "xades: document reader is nil");
  // The journal is not cleared in this test, so this covers all five calls: the signed document,
  // the three cases and the missing document.
  EXPECT_TRUE(SignRequests().empty());
}

TEST_F(SealFixture, AnswersThatAreNotOneSignatureOverTheHashSent) {
  const std::string input = "<doc><a>1</a></doc>";
  const std::string hash = XmllintHash(input);
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string error;
  } cases[] = {
      {"two signatures", [](json& a) { a["signatures"].push_back(a["signatures"][0]); }, "expected 1 signature, got 2"},
      {"no signature", [](json& a) { a["signatures"] = json::array(); }, "expected 1 signature, got 0"},
      {"another hash", [](json& a) { a["signatures"][0]["file_hash"] = "0xdead"; },
       "API returned file_hash \"0xdead\", sent \"" + hash + "\""},
      {"not a signature element", [](json& a) { a["signatures"][0]["signature_value"] = "<Foo xmlns=\"urn:x\"/>"; },
       "splice signature: xades: expected ds:Signature root, got {urn:x}Foo"},
      {"not XML", [](json& a) { a["signatures"][0]["signature_value"] = "<ds:Signature"; },
       "splice signature: xades: parse signature: "},
  };
  for (const auto& c : cases) {
    // Without this the route of the previous case would still be registered beside the one with
    // this case's edit.
    service.ClearRoutes();
    ServeSignatures(c.edit);
    auto sealed = Build().SealXAdES(Context(), WithDocument(input), "doc.xml");
    ASSERT_FALSE(sealed.has_value()) << c.name;
    // Only as many characters as expected are compared, since the text after "parse signature: "
    // belongs to the parser.
    EXPECT_EQ(sealed.error().Text().substr(0, c.error.size()), c.error) << c.name;
  }

  service.ClearRoutes();
  service.On(Base::Api, "POST", std::string(kSignRoute), Answer::Json(500, R"({"message":"signer offline"})"));
  auto refused = Build().SealXAdES(Context(), WithDocument(input), "doc.xml");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text().rfind("sign xades: ", 0), 0u) << refused.error().Text();
  // The status has to survive the "sign xades: " prefix, so callers can still tell a 500 from
  // other failures.
  EXPECT_EQ(errors::GetStatusCodeFromError(refused.error()), 500);
}

}  // namespace
}  // namespace norvanta::operations
