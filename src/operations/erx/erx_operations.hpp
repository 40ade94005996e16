#pragma once
// The writing operations on electronic prescriptions: signing a prescription into its
// signed-prescription link (text or QR code), and the events the service appends to a
// prescription's log, each conditioned on the log's current storage version.
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/client.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations::erx {

class ERxOperations {
 public:
  // `signed_erx_base_url` is the environment's signed-prescription base, `storage_base` the
  // service's prescription storage.
  ERxOperations(const api::Client& client, std::string signed_erx_base_url, std::string storage_base);

  // The link ("data") or the PNG of its QR code ("qrcode", `size` pixels, 0 for 600). Any other
  // format fails with "no valid outputFormat given" before the input is read. The integrator
  // key goes to the API client's signing call.
  Result<std::string> SignERx(const Context& ctx, std::istream& input, std::string_view output_format, int size,
                              std::string_view integrator_key) const;
  Status RevokeERx(const Context& ctx, std::string_view prescription_id, api::ERxAuthTarget target) const;
  // No dispenses: a full dispense; a list: a partial one.
  Status DispenseERx(const Context& ctx, std::string_view prescription_id,
                     const std::optional<api::Dispenses>& dispenses, bool force) const;
  Status CancelERx(const Context& ctx, std::string_view prescription_id, std::string_view event_id,
                   api::ERxAuthTarget target) const;
  // Lock and unlock through the partner network's API base, with the reason.
  Status LockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const;
  Status UnlockERx(const Context& ctx, std::string_view prescription_id, std::string_view reason) const;

 private:
  using LockCall = Status (api::Client::*)(const Context&, std::string_view, std::string_view, std::string_view) const;
  Status ChangeLock(const Context& ctx, LockCall call, std::string_view prescription_id, std::string_view reason) const;

  const api::Client& client_;
  std::string signed_erx_base_url_;
  std::string storage_base_;
};

}  // namespace norvanta::operations::erx
