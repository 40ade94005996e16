// The JSON the fronts write for the operation records: key names, order, and which empty
// members are left out.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/records/encryption_keys.hpp"
#include "operations/records/operation_results.hpp"
#include "operations/records/signature_position.hpp"
#include "operations/records/signature_request_representation.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations {
namespace {

// Meant for the fixed, well-formed times of this table: the parse result is unwrapped without a
// check of its own.
json::Time At(std::string_view text) { return json::Time::Parse(text).value(); }

// The value is a function, so each record is built and converted when its case runs, not while the
// table is being made. The wanted text is compared character by character.
struct GoldenCase {
  std::string name;
  std::function<json::Json()> value;
  std::string want;
};

// Sets the members that are left out when empty, so that the full golden text shows each of them
// in its place.
EnvelopeItemRepresentation FullItem() {
  EnvelopeItemRepresentation item;
  item.LegalWeight = "qes";
  item.Jurisdiction = "zertes";
  item.Status = "signed";
  item.CreatedAt = At("2024-03-01T12:00:00Z");
  // The half second must be written as "01.5Z", without padding zeros, while whole seconds get no
  // fraction at all.
  item.UpdatedAt = At("2024-03-01T12:00:01.5Z");
  // The offset has to survive: the text keeps 08:00:00+01:00 and is not turned into 07:00:00Z.
  item.SignedAt = At("2024-03-02T08:00:00+01:00");
  item.FileURL = "https://archive.example/d/AbCdEfGhIjK#key";
  item.FileID = "AbCdEfGhIjK";
  item.Comments = {{"c1", "u1", "a@example.com", "A B", "looks <fine> & ok", At("2024-03-01T13:00:00Z")}};
  SignaturePosition place;
  place.PageNo = 1;
  place.LegalWeight = "qes";
  // The representation carries the position as JSON text within a string. Its quotes therefore
  // appear escaped in the golden text, and its weight appears twice: once inside that text and
  // once as a member of its own.
  item.SignaturePositions = {place.ToRepresentation()};
  return item;
}

std::vector<GoldenCase> Cases() {
  // Empty members do not all vanish. Lists are written as [] and not as null, an identity status
  // keeps its id and status, and a signature request keeps its created_at as the zero time
  // 0001-01-01T00:00:00Z. An envelope item, in contrast, leaves its unset times out. Readers of
  // this JSON may depend on these differences, so a changed golden text means a changed wire form.
  return {
      {"PositionOnlyPageAndX",
       [] {
         // Just two members are set, so the other seven must be missing from the text rather than
         // written as 0 or "".
         SignaturePosition p;
         p.PageNo = 2;
         p.Llx = 100.5;
         return ToJson(p);
       },
       R"({"pageNo":2,"llx":100.5})"},
      {"PositionEveryMemberInOrder",
       [] { return ToJson(SignaturePosition{3, 10, 20.25, 50, 90, "relative", "sig<1>&", "qes", "zertes"}); },
       R"({"pageNo":3,"llx":10,"lly":20.25,"height":50,"rotate":90,"positioning":"relative",)"
       R"("placeholder":"sig\u003c1\u003e\u0026","legalWeight":"qes","jurisdiction":"zertes"})"},
      {"PositionFloatsInShortestForm",
       [] {
         SignaturePosition p;
         // The three numbers fix the notation: 1e21 is written with an exponent and a plus sign,
         // 1e-7 without a padded exponent, and 0.1 as the shortest digits that read back to the
         // same value.
         p.Llx = 1e21;
         p.Lly = 1e-7;
         p.Height = 0.1;
         return ToJson(p);
       },
       R"({"llx":1e+21,"lly":1e-7,"height":0.1})"},
      {"KeysOnlyTheKey",
       [] {
         // The unset password, protected key and algorithm leave no trace, so this record must not
         // show empty strings for them.
         EncryptionKeys k;
         k.EncryptionKey = "00ff";
         return ToJson(k);
       },
       R"({"encryption_key":"00ff"})"},
      {"KeysEveryMemberInOrder", [] { return ToJson(EncryptionKeys{"00ff", "pw", "ff00", "xor-b58"}); },
       R"({"encryption_key":"00ff","password":"pw","encrypted_encryption_key":"ff00",)"
       R"("encryption_algorithm":"xor-b58"})"},
      {"RequestResponseEmpty", [] { return ToJson(RequestResponse{}); }, "{}"},
      {"RequestResponseFull", [] { return ToJson(RequestResponse{"https://app.example/sign?x=1#k", "pw"}); },
       R"({"request_url":"https://app.example/sign?x=1#k","password":"pw"})"},
      {"OneShotEmpty", [] { return ToJson(OneShotRequestResponse{}); }, "{}"},
      {"OneShotLink", [] { return ToJson(OneShotRequestResponse{"https://o.example/start#k"}); },
       R"({"request_url":"https://o.example/start#k"})"},
      {"IdentityStatusEmptyKeepsIdAndStatus", [] { return ToJson(IdentityStatus{}); }, R"({"id":"","status":""})"},
      {"IdentityStatusFull", [] { return ToJson(IdentityStatus{"u1", "verified", "video", "ok"}); },
       R"({"id":"u1","status":"verified","identification_method":"video","reason":"ok"})"},
      {"FileStatusEmptyWritesAList", [] { return ToJson(FileStatusResponse{}); },
       R"({"file_id":"","file_url":"","signature_requests":[]})"},
      {"RequestRepresentationEmpty", [] { return ToJson(SignatureRequestRepresentation{}); },
       R"({"created_at":"0001-01-01T00:00:00Z","cancelled":false,"envelope_items":[],"signer":{"email":""}})"},
      {"EnvelopeItemEmpty", [] { return ToJson(EnvelopeItemRepresentation{}); },
       R"({"legal_weight":"","jurisdiction":"","status":"","comments":[]})"},
      {"EnvelopeItemFull", [] { return ToJson(FullItem()); },
       R"({"legal_weight":"qes","jurisdiction":"zertes","status":"signed","created_at":"2024-03-01T12:00:00Z",)"
       R"("updated_at":"2024-03-01T12:00:01.5Z","signed_at":"2024-03-02T08:00:00+01:00",)"
       R"("file_url":"https://archive.example/d/AbCdEfGhIjK#key","file_id":"AbCdEfGhIjK",)"
       R"("comments":[{"id":"c1","author_uid":"u1","author_email":"a@example.com","author_name":"A B",)"
       R"("content":"looks \u003cfine\u003e \u0026 ok","created_at":"2024-03-01T13:00:00Z"}],)"
       R"("signature_positions":[{"position":"{\"pageNo\":1,\"legalWeight\":\"qes\"}","legal_weight":"qes",)"
       R"("jurisdiction":"","status":"pending"}]})"},
      {"FileStatusWithOneRequest",
       [] {
         // No envelope items are added, so the filled request still has to show
         // "envelope_items":[]. The two identification members appear here because they are set;
         // the empty request above lacks them.
         SignatureRequestRepresentation r;
         r.URL = "https://app.example/sign?signatureRequestID=r1";
         r.ID = "r1";
         r.CreatedAt = At("2024-03-01T12:00:00Z");
         r.Cancelled = true;
         r.Signer.Email = "s@example.com";
         r.UsedIdentificationAt = At("2024-03-01T12:30:00Z");
         r.IdentificationMethod = "video";
         // The request is copied into the list, so it has to be complete before this line.
         FileStatusResponse f{"AbCdEfGhIjK", "https://archive.example/d/AbCdEfGhIjK", {r}};
         return ToJson(f);
       },
       R"({"file_id":"AbCdEfGhIjK","file_url":"https://archive.example/d/AbCdEfGhIjK","signature_requests":[)"
       R"({"url":"https://app.example/sign?signatureRequestID=r1","id":"r1","created_at":"2024-03-01T12:00:00Z",)"
       R"("cancelled":true,"envelope_items":[],"signer":{"email":"s@example.com"},)"
       R"("used_identification_at":"2024-03-01T12:30:00Z","identification_method":"video"}]})"},
  };
}

TEST(RecordsJson, GoldenWireForm) {
  for (const GoldenCase& c : Cases()) {
    // The comparison is on encoded text rather than on JSON values, because two objects with their
    // members in a different order would compare as equal.
    auto text = json::Encode(c.value());
    // Encoding can fail, so the result is checked before it is dereferenced, and the case name
    // tells which record it was.
    ASSERT_TRUE(text.has_value()) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
  }
}

TEST(RecordsJson, PositionReadsBackFromItsText) {
  // Height, rotation and positioning are left at zero or empty, so they are absent from the text
  // and must come back as their defaults. 10.125 has an exact binary form, which allows the plain
  // equality check at the end.
  SignaturePosition given{3, 10.125, 20, 0, 0, "", "Sig1", "qes", "eidas"};
  auto value = json::Decode(given.String());
  ASSERT_TRUE(value.has_value());
  SignaturePosition read;
  ASSERT_TRUE(FromJson(*value, read).has_value());
  // Comparing the two texts covers the members that were written, without naming each one.
  EXPECT_EQ(read.String(), given.String());
  EXPECT_EQ(read.Placeholder, "Sig1");
  EXPECT_EQ(read.Llx, 10.125);
}

}  // namespace
}  // namespace norvanta::operations
