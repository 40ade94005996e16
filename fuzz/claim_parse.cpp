// Claim documents: parsing, the views over them, hashing, and the canonical JSON the hashes are
// computed over. Canonical text must be JSON whose canonical form is itself.
#include "claims/claim/canonical_json.hpp"
#include "claims/claim/claim.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using claims::claim::CanonicalJSON;
  auto claim = claims::claim::Claim::Parse(fuzz::Text(data, size));
  if (!claim) return 0;
  if (auto canonical = CanonicalJSON(claim->Document())) {
    auto reread = nlohmann::json::parse(*canonical, nullptr, false);
    fuzz::Require(!reread.is_discarded(), "canonical text is JSON", *canonical);
    auto again = CanonicalJSON(reread);
    fuzz::Require(again && *again == *canonical, "canonical text is its own canonical form",
                  *canonical + "\n" + (again ? *again : again.error().Text()));
  }
  (void)claim->GetId();
  (void)claim->GetProof();
  (void)claim->IsEncrypted(Context());
  (void)claim->HashUnsigned(Context());
  if (auto ids = claim->GetIDClaims()) {
    for (auto& id : *ids) (void)id.HashUnsigned(Context());
  }
  (void)claim->Hash(Context());
  return 0;
}
