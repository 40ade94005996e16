/*
 * Performs the changes to prescriptions through the API client. Signing decodes the input, has the
 * service sign the hash of its link text together with the prescription's ID, and returns a link
 * or its QR image. The other operations first read the prescription's current version from storage
 * and send it with the request; if that read fails, no request is made.
 */
#include "operations/erx/erx_operations.hpp"

#include "operations/erx/chmed.hpp"
#include "operations/erx/erx_error.hpp"
#include "operations/erx/event_log.hpp"
#include "operations/erx/qr_code.hpp"
#include "operations/erx/signed_link.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations::erx {

namespace {

// The client takes a yes or no, so every nonzero target counts alike as not the main one.
bool IsMainTarget(api::ERxAuthTarget target) { return target == 0; }

}  // namespace

ERxOperations::ERxOperations(const api::Client& client, std::string signed_erx_base_url, std::string storage_base)
    : client_(client), signed_erx_base_url_(std::move(signed_erx_base_url)), storage_base_(std::move(storage_base)) {}

Result<std::string> ERxOperations::SignERx(const Context& ctx, std::istream& input, std::string_view output_format,
                                           int size, std::string_view integrator_key) const {
  // Refused up front, so that nothing is signed at the service when the result could not be given
  // out.
  if (output_format != "data" && output_format != "qrcode") return Fail("no valid outputFormat given");
  auto read = NV_TRY(ReadInput(input));
  auto chmed = NV_TRY(loadCHMED16A1(ctx, read));
  // The same cleaned text is hashed and put into the link, so that the signature fits what the
  // link carries. ContentHash cleans it once more, which changes nothing.
  std::string text = LinkText(chmed.text);
  std::string content_hash = ContentHash(text);
  // Must come before the signing call, which dereferences the id.
  if (!chmed.id) return Fail(InputError(ctx, "missing ePrescription ID"));

  auto signature = client_.SignERx(ctx, integrator_key, content_hash, *chmed.id);
  if (!signature) {
    return Fail(errors::HandleAPIError(ctx, signature.error(), [&ctx](const Err& err) -> Err {
      if (errors::GetStatusCodeFromError(err) == 409) {
        return ERxError(ctx, errors::codes::kPrescriptionAlreadyExists, "prescription with given ID already exists",
                        err);
      }
      // An empty Err means that this call has no error of its own for the status.
      return {};
    }));
  }
  std::string link =
      generateSignedERx(signed_erx_base_url_, text, signature->Signature, signature->Signer, signature->Timestamp);
  if (output_format == "data") return link;

  // The service has already signed by now; a failure to draw the code does not undo that.
  auto png = generateQRCode(link, size);
  if (!png) {
    // The link is a prescription that can be presented and holds patient data: it is not logged.
    logs::Error(ctx, "Could not generate QR code for signed eRx",
                {{"content_hash", content_hash},
                 {"link_length", static_cast<std::int64_t>(link.size())},
                 {"error", png.error()}});
    return Fail(ERxError(ctx, errors::codes::kUnknownError, "unable to generate QR code", png.error()));
  }
  return std::move(*png);
}

Status ERxOperations::RevokeERx(const Context& ctx, std::string_view prescription_id, api::ERxAuthTarget target) const {
  auto version = NV_TRY(getPrescriptionVersion(ctx, client_, storage_base_, prescription_id));
  return client_.RevokeERx(ctx, "", prescription_id, version, IsMainTarget(target));
}

// An absent list and a present but empty one are different values here, and both are passed on as
// they come.
Status ERxOperations::DispenseERx(const Context& ctx, std::string_view prescription_id,
                                  const std::optional<api::Dispenses>& dispenses, bool force) const {
  auto version = NV_TRY(getPrescriptionVersion(ctx, client_, storage_base_, prescription_id));
  logs::Info(ctx, "Got prescription", {{"prescription_version", version}, {"prescription_id", prescription_id}});
  if (auto done = client_.DispenseERx(ctx, "", prescription_id, version, dispenses, force); !done) {
    return Fail(errors::HandleAPIError(ctx, done.error()));
  }
  return {};
}

Status ERxOperations::CancelERx(const Context& ctx, std::string_view prescription_id, std::string_view event_id,
                                api::ERxAuthTarget target) const {
  auto version = NV_TRY(getPrescriptionVersion(ctx, client_, storage_base_, prescription_id));
  if (auto done = client_.CancelERx(ctx, version, prescription_id, event_id, IsMainTarget(target)); !done) {
    // Sees only errors of the cancel call, since a failed version read has already returned. That
    // is why 404 can be read as a missing event and 409 as one cancelled before.
    return Fail(errors::HandleAPIError(ctx, done.error(), [&ctx](const Err& err) -> Err {
      int status = errors::GetStatusCodeFromError(err);
      if (status == 404) {
        return ERxError(ctx, errors::codes::kEventNotFound, "There is no event with matching ID", err);
      }
      if (status == 409) return ERxError(ctx, errors::codes::kEventCancelled, "Event was already canceled", err);
      return {};
    }));
  }
  return {};
}

Status ERxOperations::LockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const {
  return ChangeLock(ctx, &api::Client::LockERx, prescription_id, reason);
}

Status ERxOperations::UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const {
  return ChangeLock(ctx, &api::Client::UnlockERx, prescription_id, reason);
}

// The shared body of LockERx and UnlockERx, which differ only in the client method passed as call.
// That method takes three string views in the order ID, version, reason, so swapped arguments
// would still compile. CancelERx passes the version before the ID.
Status ERxOperations::ChangeLock(const Context& ctx, LockCall call, std::string_view prescription_id,
                                 std::string_view reason) const {
  auto version = NV_TRY(getPrescriptionVersion(ctx, client_, storage_base_, prescription_id));
  if (auto done = (client_.*call)(ctx, prescription_id, version, reason); !done) {
    return Fail(errors::HandleAPIError(ctx, done.error()));
  }
  return {};
}

}  // namespace norvanta::operations::erx
