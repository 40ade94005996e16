// The prescription operations of the Service: signing, the events appended to a prescription's
// log, and the verification of a presented signed-prescription link, each over the erx package
// with the Service's API client, storage base and signed-prescription base.
#include "operations/erx/erx_operations.hpp"
#include "operations/erx/verification.hpp"
#include "operations/service/service.hpp"

namespace norvanta::operations {

namespace {

// Builds a new object for each call from the Service's current client and bases, so nothing is
// kept between operations. The client is dereferenced, so it must be set.
erx::ERxOperations PrescriptionOperations(const Service& service) {
  return erx::ERxOperations(*service.apiClient(), service.signedERxBaseURL(), service.ePrescriptionStorage());
}

}  // namespace

// The temporary lives until the full expression ends, which covers the whole call. Format and size
// are passed on unchecked.
Result<std::string> Service::SignERx(const Context& ctx, std::istream& input, std::string_view output_format, int size,
                                     std::string_view integrator_key) const {
  return PrescriptionOperations(*this).SignERx(ctx, input, output_format, size, integrator_key);
}

// The caller picks the authorisation target; no default is filled in here.
Status Service::RevokeERx(const Context& ctx, std::string_view prescription_id, api::ERxAuthTarget target) const {
  return PrescriptionOperations(*this).RevokeERx(ctx, prescription_id, target);
}

// An absent `dispenses` is forwarded as absent, not turned into an empty record.
Status Service::DispenseERx(const Context& ctx, std::string_view prescription_id,
                            const std::optional<api::Dispenses>& dispenses, bool force) const {
  return PrescriptionOperations(*this).DispenseERx(ctx, prescription_id, dispenses, force);
}

// Needs both identifiers, the prescription's and that of the event in question.
Status Service::CancelERx(const Context& ctx, std::string_view prescription_id, std::string_view event_id,
                          api::ERxAuthTarget target) const {
  return PrescriptionOperations(*this).CancelERx(ctx, prescription_id, event_id, target);
}

// Unlike revoking and cancelling, locking takes no authorisation target.
Status Service::LockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const {
  return PrescriptionOperations(*this).LockERx(ctx, prescription_id, reason);
}

// Takes the same arguments as LockERx, with a reason of its own.
Status Service::UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const {
  return PrescriptionOperations(*this).UnlockERx(ctx, prescription_id, reason);
}

// Calls the free function instead of PrescriptionOperations, and does not hand over the
// signed-prescription base.
Result<erx::EPrescriptionVerificationRepresentation> Service::VerifyERx(const Context& ctx, std::istream& input,
                                                                        api::ERxAuthTarget target) const {
  erx::VerifySources sources;
  // A borrowed pointer, used only during this call.
  sources.client = apiClient().get();
  sources.storage_base = ePrescriptionStorage();
  return erx::VerifyERx(ctx, sources, input, target);
}

}  // namespace norvanta::operations
