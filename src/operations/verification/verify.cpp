// Verification of a processed document against the service's registrations and claims.
#include <optional>
#include <span>
#include <string>

#include "operations/service/missing_file_content.hpp"
#include "operations/service/service.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/processor/processor.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

namespace verifier = claims::verifier;
namespace timestamp = claims::timestamp;

// An unset time becomes an empty JSON time instead of being shown as a real date.
json::Time TimeOf(timestamp::TimePoint t) { return timestamp::IsZero(t) ? json::Time() : json::Time(t); }

IssuerRepresentation IssuerOf(const claims::identity::Identity& identity) {
  IssuerRepresentation issuer;
  issuer.ID = identity.ID;
  issuer.Title = identity.Title;
  issuer.Name = identity.Name;
  issuer.Email = identity.Email;
  issuer.Verified = identity.Verified;
  // Set only when a verifier is named. An image without that name is left out here, and
  // recreateDeprecatedFields then looks for one in the service's record.
  if (!identity.VerifiedBy.empty()) issuer.VerifiedBy = VerifiedByRepresentation{identity.VerifiedBy, identity.Image};
  return issuer;
}

// The event as the result shows it; none when its claim's hash cannot be computed.
std::optional<EventRepresentation> EventOf(const Context& ctx, const verifier::Event& event) {
  EventRepresentation out;
  // An event without a claim is still shown, with its Ref left at the default.
  if (event.Claim) {
    claims::claim::Claim claim = *event.Claim;
    auto ref = claim.Hash(ctx);
    if (!ref) {
      logs::Error(ctx, "unable to calculate claim hash for event", {{"error", ref.error()}});
      return std::nullopt;
    }
    out.Ref = *ref;
  }
  if (auto chain = event.Timestamps.FindBlockchainTimestamp()) {
    out.BlockchainEntry = BlockchainEntryRepresentation{chain->Storage.Name, chain->Storage.ContractAddress,
                                                        chain->Storage.TxHash, TimeOf(chain->Date)};
  }
  if (event.Issuer) out.Issuer = IssuerOf(*event.Issuer);
  // Prefers the database timestamp. If that is absent or unset, the first timestamp of whatever
  // kind gives the date; with no timestamps the date stays unset.
  if (auto db = event.Timestamps.FindDBTimestamp(); db && !timestamp::IsZero(db->Date)) {
    out.Date = TimeOf(db->Date);
  } else if (!event.Timestamps.empty()) {
    out.Date = TimeOf(event.Timestamps.front().Date);
  }
  out.Encrypted = event.Encrypted;
  out.Scope = event.Scope;
  out.Note = event.Note;
  out.Signature =
      SignatureRepresentation{event.Signature.Jurisdiction, event.Signature.Level, event.Signature.Pkcs7Data};
  return out;
}

// The registration state over all events, those left out of the result included: registered
// once on a blockchain, until the first revocation, which ends the walk.
std::string RegistrationStatus(const verifier::VerificationResponse& response) {
  // For a response not on a blockchain, an unconfirmed event, a confirmed one and then an
  // unconfirmed revocation give "registering", "registered" and finally "revoking".
  std::string status = response.OnBlockchain ? "registered" : "registering";
  for (const verifier::Event& event : response.Events) {
    if (event.Scope == "revoke") return event.OnBlockchain ? "revoked" : "revoking";
    if (event.OnBlockchain) status = "registered";
  }
  return status;
}

// The flat issuer fields of earlier clients, from the first event's issuer; the issuer image,
// when that gives none, from the service's verification record of the file.
void recreateDeprecatedFields(const Context& ctx, const Service& service, FileVerificationRepresentation& result) {
  // Looks at the events shown in the result, so when all were left out, the image look-up is
  // skipped as well.
  if (result.Events.empty()) return;
  if (const auto& issuer = result.Events.front().Issuer) {
    if (issuer->VerifiedBy) {
      result.IssuerVerifiedBy = issuer->VerifiedBy->Name;
      result.IssuerImg = issuer->VerifiedBy->Image;
    }
    result.IssuerAddress = issuer->ID;
    result.IssuerVerified = issuer->Verified;
    result.IssuerName = issuer->Name;
    result.IssuerTitle = issuer->Title;
  }
  // The look-up uses result.File.Hash, so Verify has to fill File before it calls this function.
  if (!result.IssuerImg.empty() || !service.apiFetcher()) return;
  auto image = service.apiFetcher()->IssuerImageByFileHash(ctx, result.File.Hash);
  if (!image) {
    // The image is an extra: a failed look-up is logged and leaves it empty, while the
    // verification result stands.
    logs::Failure(ctx, image.error(), "unable to fetch issuer image", {{"error", image.error()}});
    return;
  }
  result.IssuerImg = *image;
}

}  // namespace

// Reads the hash and claim key from the document's metadata, has the verifier chain resolve them,
// and turns its response into the result.
Result<FileVerificationRepresentation> Service::Verify(const Context& ctx, FileReference file) const {
  if (!file.HaveDocument()) return Fail(MissingFileContent(ctx));
  if (!pdfProcessor() || !verifier()) return Fail("verify: the service has no PDF processor or verifier");

  auto metadata = NV_TRY(pdfProcessor()->GetMetadata(ctx, *file.Document));
  const std::string hash =
      pdf::model::GetHash(metadata.Hashes, pdf::model::kHashAlgorithmKeccak256, pdf::model::kHashSourceWholeDocument);
  const std::string& key_text = metadata.ClaimEncryptionPrivateKey;
  // A view into metadata's string, not a copy, so metadata must stay alive and unchanged while the
  // verifier uses it. A document without a claim key gives an empty span.
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(key_text.data()), key_text.size());

  auto response = verifier()->DecryptAndVerify(ctx, hash, key);
  if (!response) {
    // Only this error is translated into the missing-registration one; others, such as a failed
    // connection, reach the caller unchanged and are not mistaken for an unregistered file.
    if (response.error() == claims::verifier::ErrInvalid) return Fail(ErrNoRegistrationFound);
    return Fail(response.error());
  }

  FileVerificationRepresentation result;
  for (const claims::verifier::Event& event : response->Events) {
    // An event whose claim cannot be hashed is dropped from the list, yet the flags and status
    // below still come from the full response. The list can therefore be shorter than the status
    // suggests.
    if (auto shown = EventOf(ctx, event)) result.Events.push_back(std::move(*shown));
  }
  result.Verified = response->Verified;
  result.Authentic = response->Authentic;
  result.OnBlockchain = response->OnBlockchain;
  result.Encrypted = response->Encrypted;
  result.File = FileRepresentation{response->FileHash, RegistrationStatus(*response)};
  result.Claims = response->Claims;
  // Comes last because it reads the events and the file hash set above.
  recreateDeprecatedFields(ctx, *this, result);
  return result;
}

}  // namespace norvanta::operations
