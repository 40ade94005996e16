#include "claims/claim/claim_views.hpp"

#include <cmath>
#include <string_view>

#include <fmt/core.h>

#include "claims/claim/claim.hpp"
#include "claims/claim/schema.hpp"
#include "claims/claim/text_case.hpp"
#include "platform/json/field_reader.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::claim {
namespace {

using nlohmann::json;

// "json: <field>: expected <want>, got <what v is>".
Err TypeError(const json& v, std::string_view field, std::string_view want) {
  return Err::New("json: " + norvanta::json::TypeMismatch(field, want, v));
}

// What a record of the named type is expected to be.
std::string AnObject(std::string_view record) { return fmt::format("an object ({})", record); }

// The member for a field: the exact name when present, else the last member (in byte order)
// whose name equals it without regard to letter case; null when none.
const json* Find(const json& object, std::string_view name) {
  auto exact = object.find(name);
  if (exact != object.end()) return &*exact;
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) found = &*it;
  }
  return found;
}

Status ReadText(const json& object, std::string_view name, std::string_view field, std::string& out) {
  const json* v = Find(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(TypeError(*v, field, "a text"));
  out = v->get<std::string>();
  return {};
}

Status ReadBool(const json& object, std::string_view name, std::string_view field, bool& out) {
  const json* v = Find(object, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return Fail(TypeError(*v, field, "true or false"));
  out = v->get<bool>();
  return {};
}

Status ReadProofObject(const json& object, Proof& out) {
  NV_TRY(ReadText(object, "type", "Proof.type", out.Type));
  NV_TRY(ReadText(object, "nonce", "Proof.nonce", out.Nonce));
  NV_TRY(ReadText(object, "creator", "Proof.creator", out.Creator));
  NV_TRY(ReadText(object, "signatureValue", "Proof.signatureValue", out.Value));
  return {};
}

// A list of records (member v of field): absent or null leaves it empty; each object element
// is read by read_element, each null element gives an empty record.
template <class T, class ReadElement>
Status ReadRecords(const json* v, std::string_view field, std::string_view element_type, ReadElement read_element,
                   std::vector<T>& out) {
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(TypeError(*v, field, "a list"));
  for (const json& element : *v) {
    T record;
    if (element.is_object()) {
      NV_TRY(read_element(element, record));
    } else if (!element.is_null()) {
      return Fail(TypeError(element, field, AnObject(element_type)));
    }
    out.push_back(std::move(record));
  }
  return {};
}

// "proof": an array of proof objects (null elements give empty proofs), one object, or null.
Status ReadProofs(const json& object, std::string_view field, Proofs& out) {
  const json* v = Find(object, "proof");
  if (v != nullptr && v->is_object()) {
    Proof proof;
    NV_TRY(ReadProofObject(*v, proof));
    out.push_back(std::move(proof));
    return {};
  }
  return ReadRecords(v, field, "Proof", ReadProofObject, out);
}

Status ReadHash(const json& object, Hash& out) {
  NV_TRY(ReadText(object, "algorithm", "Hash.algorithm", out.Algorithm));
  NV_TRY(ReadText(object, "value", "Hash.value", out.Value));
  return {};
}

Status ReadMetadata(const json& object, std::optional<MetadataRepresentation>& out) {
  const json* v = Find(object, "metadata");
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) return Fail(TypeError(*v, "ClaimV2.metadata", AnObject("MetadataRepresentation")));
  MetadataRepresentation metadata;
  NV_TRY(ReadText(*v, "filename", "MetadataRepresentation.filename", metadata.Filename));
  NV_TRY(ReadText(*v, "category", "MetadataRepresentation.category", metadata.Category));
  const json* tags = Find(*v, "tags");
  if (tags != nullptr && !tags->is_null()) {
    if (!tags->is_array()) return Fail(TypeError(*tags, "MetadataRepresentation.tags", "a list of texts"));
    for (const json& tag : *tags) {
      if (tag.is_null()) {
        metadata.Tags.emplace_back();
      } else if (tag.is_string()) {
        metadata.Tags.push_back(tag.get<std::string>());
      } else {
        return Fail(TypeError(tag, "MetadataRepresentation.tags", "a text"));
      }
    }
  }
  out = std::move(metadata);
  return {};
}

Status ReadExpiration(const json& object, HashableTime& out) {
  const json* v = Find(object, "exp");
  if (v == nullptr) return {};
  if (v->is_null()) return Fail("expecting only one value in JSON");
  if (!v->is_object()) return Fail(TypeError(*v, "ClaimV2.exp", AnObject("HashableTime")));
  if (v->size() != 1 || !v->contains("value")) return Fail("expecting only one value in JSON");
  const json& value = v->at("value");
  // An integer in the signed 64-bit range; numbers are held as doubles.
  bool ok = false;
  std::int64_t seconds = 0;
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      seconds = static_cast<std::int64_t>(d);
      ok = true;
    }
  } else if (value.is_number_unsigned()) {
    std::uint64_t u = value.get<std::uint64_t>();
    ok = u <= static_cast<std::uint64_t>(INT64_MAX);
    seconds = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    seconds = value.get<std::int64_t>();
    ok = true;
  }
  if (!ok) {
    return Fail(TypeError(value, "HashableTime.value", "a whole number of seconds"));
  }
  out.Time = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  return {};
}

Status ReadIdClaim(const json& object, IdClaimV1& out) {
  NV_TRY(ReadText(object, "@context", "IdClaimV1.@context", out.Context));
  NV_TRY(ReadText(object, "@id", "IdClaimV1.@id", out.Id));
  NV_TRY(ReadText(object, "name", "IdClaimV1.name", out.Name));
  NV_TRY(ReadBool(object, "name_verified", "IdClaimV1.name_verified", out.NameVerified));
  NV_TRY(ReadText(object, "email", "IdClaimV1.email", out.Email));
  NV_TRY(ReadBool(object, "email_verified", "IdClaimV1.email_verified", out.EmailVerified));
  NV_TRY(ReadText(object, "verifiedBy", "IdClaimV1.verifiedBy", out.VerifiedBy));
  NV_TRY(ReadProofs(object, "IdClaimV1.proof", out.Proof));
  return {};
}

Status ReadClaimV2(const json& object, ClaimV2& out) {
  NV_TRY(ReadText(object, "@context", "ClaimV2.@context", out.Context));
  NV_TRY(ReadText(object, "@id", "ClaimV2.@id", out.Id));
  NV_TRY(ReadText(object, "ref", "ClaimV2.ref", out.Reference));
  NV_TRY(ReadRecords(Find(object, "hashes"), "ClaimV2.hashes", "Hash", ReadHash, out.Hashes));
  NV_TRY(ReadText(object, "scope", "ClaimV2.scope", out.Scope));
  NV_TRY(ReadText(object, "note", "ClaimV2.note", out.Note));
  NV_TRY(ReadText(object, "level", "ClaimV2.level", out.Level));
  NV_TRY(ReadText(object, "jurisdiction", "ClaimV2.jurisdiction", out.Jurisdiction));
  NV_TRY(ReadExpiration(object, out.Expiration));
  NV_TRY(ReadProofs(object, "ClaimV2.proof", out.Proof));
  NV_TRY(ReadRecords(Find(object, "idclaims"), "ClaimV2.idclaims", "IdClaimV1", ReadIdClaim, out.AttachedIdClaims));
  NV_TRY(ReadMetadata(object, out.Metadata));
  return {};
}

const Proof* FirstECDSA(const Proofs& proofs) {
  for (const Proof& proof : proofs) {
    if (proof.Type == "ECDSA") return &proof;
  }
  return nullptr;
}

}  // namespace

const Proof* IdClaimV1::SigningProof() const { return FirstECDSA(Proof); }
std::string IdClaimV1::Creator() const {
  const claim::Proof* proof = SigningProof();
  return proof ? proof->Creator : std::string();
}

const Proof* ClaimV2::SigningProof() const { return FirstECDSA(Proof); }
std::string ClaimV2::Creator() const {
  const claim::Proof* proof = SigningProof();
  return proof ? proof->Creator : std::string();
}

Result<Proof> ReadProof(const json& object) {
  Proof proof;
  if (!object.is_object()) return Fail(TypeError(object, "Proof", "an object"));
  NV_TRY(ReadProofObject(object, proof));
  return proof;
}

Result<ClaimV2> NewClaimV2FromClaim(const Context& ctx, const Claim& claim) {
  const json& doc = claim.Document();
  ClaimV2 view;
  Status read = doc.is_object() ? ReadClaimV2(doc, view) : Status(Fail(TypeError(doc, "ClaimV2", "an object")));
  if (!read) {
    logs::Error(ctx, "json to claimV2", {{"error", read.error().Text()}});
    return Fail(read.error());
  }
  return view;
}

Result<EncryptedClaimV1> NewEncryptedClaimV1FromClaim(const Context& ctx, const Claim& claim) {
  const json& doc = claim.Document();
  EncryptedClaimV1 view;
  // "@id" is checked below with an error of its own, and the view takes it from there.
  Status read = [&]() -> Status {
    if (!doc.is_object()) return Fail(TypeError(doc, "EncryptedClaimV1", "an object"));
    NV_TRY(ReadText(doc, "@context", "EncryptedClaimV1.@context", view.Context));
    NV_TRY(ReadText(doc, "claim", "EncryptedClaimV1.claim", view.EncryptedClaim));
    NV_TRY(ReadText(doc, "algorithm", "EncryptedClaimV1.algorithm", view.Algorithm));
    return {};
  }();
  if (!read) {
    logs::Error(ctx, "json to encryptedClaimV1", {{"error", read.error().Text()}});
    return Fail(read.error());
  }
  auto id = doc.find("@id");
  if (id == doc.end() || !id->is_string()) {
    logs::Error(ctx, "Claim doesn't have a valid id field");
    return Fail("missing valid id field");
  }
  view.Algorithm = "ECIES";
  view.Context = std::string(kSchemaEncryptedClaimV1);
  view.Id = id->get<std::string>();
  return view;
}

}  // namespace norvanta::claims::claim
