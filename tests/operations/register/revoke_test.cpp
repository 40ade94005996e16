// Revoking a registration at the fake service: by a given hash, or by the document's hash.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "operations/verify_test_support.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"

namespace norvanta::operations {
namespace {

using fake::Answer;
using fake::Base;
using nlohmann::json;
using testing::WithDocument;

// Checks that a revocation reaches the service as one PUT whose JSON body is an array with a
// single hash, and that a call with nothing to revoke sends no request at all. The tests set the
// answer of the route, call Revoke on a service from Build() and read the journal of the fake
// back. RevokeBodies() sees the matching requests since the last ClearJournal(), so a loop over
// cases has to clear the journal in every round.
struct RevokeFixture : testing::ServiceOverFake {
  // The hashes the service was asked to revoke, one list per request.
  std::vector<json> RevokeBodies() const {
    std::vector<json> out;
    for (const fake::Request& r : service.Requests(Base::Api, "PUT", "/file/revoke"))
      out.push_back(json::parse(r.body));
    return out;
  }
};

TEST_F(RevokeFixture, RevokesTheGivenHashOrTheDocumentsHash) {
  const std::string document = testing::ProcessedPdf();
  // Made here from the raw document bytes, so the "document alone" case is checked against a hash
  // that does not come from Revoke itself.
  const std::string document_hash = "0x" + encoding::HexEncode(crypto::Keccak256(std::string_view(document)));
  struct Case {
    const char* name;
    bool with_document;
    std::string hash;
    std::string revoked;
  } cases[] = {
      {"hash alone", false, "0xabc123", "0xabc123"},
      {"hash beside a document", true, "0xabc123", "0xabc123"},
      {"document alone", true, "", document_hash},
  };
  service.On(Base::Api, "PUT", "/file/revoke", Answer::Status(200));
  for (const auto& c : cases) {
    service.ClearJournal();
    // The empty FileReference carries no stream, so the first case passes only if a hash alone is
    // enough.
    FileReference file = c.with_document ? WithDocument(document) : FileReference{};
    const Status revoked = Build().Revoke(Context(), file, c.hash);
    ASSERT_TRUE(revoked.has_value()) << c.name << ": " << revoked.error().Text();
    const auto bodies = RevokeBodies();
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    ASSERT_TRUE(bodies[0].is_array() && bodies[0].size() == 1) << bodies[0].dump();
    EXPECT_EQ(bodies[0][0]["hash"], c.revoked) << c.name;
    EXPECT_EQ(service.Requests(Base::Api, "PUT", "/file/revoke")[0].Header("Authorization"), "Bearer run-token");
    // With a hash the document is not read.
    if (c.with_document && !c.hash.empty()) {
      // A partial read would have left the stream at a later position.
      EXPECT_EQ(file.Document->tellg(), 0) << c.name;
    }
  }
}

TEST_F(RevokeFixture, Failures) {
  // No route is set yet and the journal must stay empty, so this error comes from the call's own
  // check of its input.
  const Status missing = Build().Revoke(Context(), FileReference{}, "");
  ASSERT_FALSE(missing.has_value());
  auto structured = errors::GetError(missing.error());
  ASSERT_TRUE(structured.has_value()) << missing.error().Text();
  EXPECT_EQ(structured->Code, "unable_to_process_input_file");
  EXPECT_EQ(structured->Message, "Missing file content");
  EXPECT_TRUE(service.Journal().empty());

  // The service's refusal comes back as its API error, status and all.
  service.On(Base::Api, "PUT", "/file/revoke", Answer::Json(403, R"({"message":"not the owner"})"));
  const Status refused = Build().Revoke(Context(), FileReference{}, "0xabc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(errors::GetStatusCodeFromError(refused.error()), 403) << refused.error().Text();
}

}  // namespace
}  // namespace norvanta::operations
