/*
 * Decodes a file-verification answer in two steps: the shapes tell DecodeShaped which members to
 * keep, then a reader for each record type copies the kept values into the structs. Shapes and
 * readers name the same keys and have to change together, because a key absent from the shape
 * never reaches its reader. Claims are kept whole and handed to claim::Claim::FromJSON instead.
 * IdentityFromIssuer later turns a decoded issuer into the identity that the fetcher caches and
 * reports.
 */
#include "claims/timestamp/file_verification.hpp"

#include "platform/api/time_point.hpp"
#include "platform/json/body.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/record.hpp"
#include "platform/json/shaped_decode.hpp"

namespace norvanta::claims::timestamp::api {
namespace {

using Json = nlohmann::ordered_json;
using ::norvanta::json::ExpectObject;
using ::norvanta::json::FieldReader;

Status DecodeVerifiedBy(const Json& v, VerifiedBy& out) {
  FieldReader r(v, "VerifiedBy");
  r.Text("name", out.Name);
  r.Text("image", out.Image);
  return r.Done();
}

// The results of the single reads are not checked here; what went wrong is reported through Done,
// so its status must be returned.
Status DecodeIssuer(const Json& v, Issuer& out) {
  FieldReader r(v, "Issuer");
  r.Text("id", out.ID);
  r.Text("title", out.Title);
  r.Text("name", out.Name);
  r.Flag("name_verified", out.NameVerified);
  r.Text("email", out.Email);
  r.Flag("email_verified", out.EmailVerified);
  r.Flag("verified", out.Verified);
  r.OptRecord("verified_by", out.VerifiedBy, DecodeVerifiedBy);
  return r.Done();
}

Status DecodeBlockchainEntry(const Json& v, BlockchainEntry& out) {
  FieldReader r(v, "BlockchainEntry");
  r.Text("type", out.Type);
  r.Text("contract_address", out.ContractAddress);
  r.Text("tx_hash", out.TxHash);
  // The date is parsed into a plain TimePoint and stored only if it is not the zero time. An
  // undated entry thus keeps Date empty, and ByFileHash depends on that to decide whether the
  // event gets a second timestamp.
  TimePoint date = out.Date.value_or(kZeroTime);
  r.Parsed("date", date, ::norvanta::json::kTimeWanted, ::norvanta::api::ParseTime);
  if (!IsZero(date)) out.Date = date;
  return r.Done();
}

Status DecodeSignature(const Json& v, SignatureType& out) {
  FieldReader r(v, "SignatureType");
  r.Text("jurisdiction", out.Jurisdiction);
  r.Text("level", out.Level);
  return r.Done();
}

Status DecodeEvent(const Json& v, Event& out) {
  FieldReader r(v, "Event");
  r.Text("ref", out.Ref);
  r.Flag("encrypted", out.Encrypted);
  r.OptRecord("issuer", out.Issuer, DecodeIssuer);
  r.Text("scope", out.Scope);
  // Unlike the blockchain entry's date this one is not optional: an event without a date is left
  // at kZeroTime.
  r.Parsed("date", out.Date, ::norvanta::json::kTimeWanted, ::norvanta::api::ParseTime);
  // Inside an event "on_blockchain" is an object, while the key of the same name at the top level
  // of the answer is a flag.
  r.OptRecord("on_blockchain", out.BlockchainEntry, DecodeBlockchainEntry);
  r.OptRecord("signature", out.Signature, DecodeSignature);
  return r.Done();
}

Status DecodeFile(const Json& v, File& out) {
  FieldReader r(v, "File");
  r.Text("hash", out.Hash);
  r.Text("tx_hash", out.TxHash);
  return r.Done();
}

// "claims": a list of claim documents; a null element becomes an empty document, which cannot be
// hashed and so never reaches a cache.
Status DecodeClaims(const nlohmann::json& v, std::vector<claim::Claim>& out) {
  // A null value counts as an empty list, which also covers an answer without "claims", since a
  // default-constructed JSON value is null.
  if (v.is_null()) return {};
  if (!v.is_array()) return Fail("json: " + ::norvanta::json::TypeMismatch("FileVerification.claims", "a list", v));
  for (const auto& element : v) {
    if (element.is_null()) {
      out.emplace_back();
      continue;
    }
    // A claim that FromJSON refuses fails the whole record, whereas one that decodes but cannot be
    // hashed is merely left out of the claim cache later.
    auto c = NV_TRY(claim::Claim::FromJSON(element));
    out.push_back(std::move(c));
  }
  return {};
}

// What the readers above read of an answer; the claims are kept whole.
using ::norvanta::json::Shape;
// The shape is a function-local static: built once on first use, even under concurrent calls, and
// alive until the program ends, so the returned reference stays valid.
const Shape& VerifiedByShape() {
  static const Shape shape = Shape::Scalars({"name", "image"});
  return shape;
}
const Shape& IssuerShape() {
  // Nested shapes are given as function addresses and not called here, so no shape depends on
  // another one having been built first.
  static const Shape shape = Shape::Record({{"id", &Shape::Scalar},
                                            {"title", &Shape::Scalar},
                                            {"name", &Shape::Scalar},
                                            {"name_verified", &Shape::Scalar},
                                            {"email", &Shape::Scalar},
                                            {"email_verified", &Shape::Scalar},
                                            {"verified", &Shape::Scalar},
                                            {"verified_by", &VerifiedByShape}});
  return shape;
}
const Shape& BlockchainEntryShape() {
  // "date" is a scalar here because it arrives as a single value; DecodeBlockchainEntry does the
  // parsing.
  static const Shape shape = Shape::Scalars({"type", "contract_address", "tx_hash", "date"});
  return shape;
}
const Shape& SignatureShape() {
  static const Shape shape = Shape::Scalars({"jurisdiction", "level"});
  return shape;
}
const Shape& EventShape() {
  static const Shape shape = Shape::Record({{"ref", &Shape::Scalar},
                                            {"encrypted", &Shape::Scalar},
                                            {"issuer", &IssuerShape},
                                            {"scope", &Shape::Scalar},
                                            {"date", &Shape::Scalar},
                                            {"on_blockchain", &BlockchainEntryShape},
                                            {"signature", &SignatureShape}});
  return shape;
}
const Shape& EventsShape() {
  // Beside the element's shape goes the size of the struct into which each list element is
  // decoded.
  static const Shape shape = Shape::List(&EventShape, sizeof(Event));
  return shape;
}
const Shape& FileShape() {
  static const Shape shape = Shape::Scalars({"hash", "tx_hash"});
  return shape;
}
const Shape& FileVerificationShape() {
  // The lambda lets the member list be assembled in steps while the static is still initialised
  // once. The names are views of string literals, which outlive the shape.
  static const Shape shape = [] {
    std::vector<Shape::Member> members;
    for (std::string_view name :
         {"verified", "authentic", "on_blockchain", "issuer_name", "issuer_verifiedby", "issuer_img", "issuer_address",
          "issuer_verified", "issuer_title", "user_name", "revoked", "contract", "encrypted"}) {
      members.push_back({name, &Shape::Scalar});
    }
    members.push_back({"file", &FileShape});
    members.push_back({"events", &EventsShape});
    // A whole member keeps keys that no reader here knows, so FromJSON sees the claim document as
    // it was sent.
    members.push_back({"claims", &Shape::Whole});
    return Shape::Record(std::move(members));
  }();
  return shape;
}

}  // namespace

Result<FileVerification> DecodeFileVerification(std::string_view body, memory::ByteAllowance* room) {
  // Only the first JSON value is read, so text after it does not make the answer fail.
  auto value = NV_TRY(json::DecodeShaped(body, FileVerificationShape(), json::Extent::kFirstValue, room));
  FileVerification out;
  FieldReader r(value, "FileVerification");
  r.Flag("verified", out.Verified);
  r.Flag("authentic", out.Authentic);
  r.Flag("on_blockchain", out.OnBlockchain);
  r.Text("issuer_name", out.IssuerName);
  r.Text("issuer_verifiedby", out.IssuerVerifiedBy);
  r.Text("issuer_img", out.IssuerImg);
  r.Text("issuer_address", out.IssuerAddress);
  r.Flag("issuer_verified", out.IssuerVerified);
  r.Text("issuer_title", out.IssuerTitle);
  r.Text("user_name", out.UserName);
  r.Flag("revoked", out.Revoked);
  r.Text("contract", out.Contract);
  r.Flag("encrypted", out.Encrypted);
  r.Record("file", out.File, DecodeFile);
  r.Records("events", out.Events, DecodeEvent);
  nlohmann::json claims;
  r.Any("claims", claims);
  // Done runs before the claims are decoded, so a wrong type in another member is reported first.
  // On any failure the partly filled record is dropped.
  NV_TRY(r.Done());
  NV_TRY(DecodeClaims(claims, out.Claims));
  return out;
}

identity::Identity IdentityFromIssuer(const Issuer& issuer) {
  identity::Identity id;
  id.ID = issuer.ID;
  id.Title = issuer.Title;
  id.Name = issuer.Name;
  id.NameVerified = issuer.NameVerified;
  id.Email = issuer.Email;
  id.EmailVerified = issuer.EmailVerified;
  id.Verified = issuer.Verified;
  // Without "verified_by" the identity keeps its default Image and VerifiedBy.
  if (issuer.VerifiedBy) {
    id.Image = issuer.VerifiedBy->Image;
    id.VerifiedBy = issuer.VerifiedBy->Name;
  }
  return id;
}

}  // namespace norvanta::claims::timestamp::api
