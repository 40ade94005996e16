// CreateIdentity and GetIdentityStatus of the Service.
#include "operations/records/identification.hpp"
#include "operations/service/service.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations {

// Chooses the address where the user identifies. For the issuer "sign8" with both an app domain
// and a UID it is built from that domain; in the other cases, and when the domain lacks a scheme
// or host, the identity's own verification URL is returned.
std::string identificationURI(const Context& ctx, const api::Identity& identity) {
  if (identity.Issuer == "sign8" && !identity.AppDomain.empty() && !identity.UID.empty()) {
    auto url = urls::ParseURL(identity.AppDomain);
    if (url && !url->scheme.empty() && !url->host.empty()) {
      std::string path = url->path;
      // Avoids a double slash: "/app/" and "/app" both lead to "/app/qes/identification", and an
      // empty path to "/qes/identification".
      if (path.ends_with('/')) path.pop_back();
      url->path = path + "/qes/identification";
      // The written form of the old path no longer matches the new one, so it is dropped; the old
      // query and fragment are replaced or cleared likewise.
      url->raw_path.clear();
      url->raw_query = "ref=" + urls::QueryEscape(identity.UID);
      url->force_query = false;
      url->fragment.clear();
      url->raw_fragment.clear();
      return url->String();
    }
    // Also reached when the domain parses but has no scheme or host; the logged error is then an
    // empty one.
    logs::Warn(ctx, "Failed to parse app_domain, returning raw verification URL",
               {{"app_domain", identity.AppDomain}, {"error", url ? Err() : url.error()}});
  }
  return identity.VerificationUrl;
}

Result<IdentificationStarted> Service::CreateIdentity(const Context& ctx, std::string_view email,
                                                      std::string_view first_name, std::string_view last_name,
                                                      std::string_view phone_number, std::string_view document_type,
                                                      std::string_view jurisdiction) const {
  api::Identity identity;
  identity.Name = std::string(first_name) + " " + std::string(last_name);
  identity.GivenName = first_name;
  identity.FamilyName = last_name;
  identity.Email = email;
  identity.PhoneNumber = phone_number;
  identity.SignatureLevel = "QES";
  identity.SignatureJurisdiction = jurisdiction;
  identity.DocumentType = document_type;
  auto created = apiClient()->VerifyIdentity(ctx, identity);
  if (!created) {
    // Logged without the request's trace identifiers.
    logs::Failure(Context(), created.error(), "Failed to start identification process", {{"error", created.error()}});
    return Fail(created.error());
  }
  // Built from the identity the service returned, not from the one sent, because the UID exists
  // only in the answer.
  return IdentificationStarted{created->UID, identificationURI(ctx, *created)};
}

Result<IdentityStatus> Service::GetIdentityStatus(const Context& ctx, std::string_view identity_id) const {
  auto identity = NV_TRY(apiClient()->GetIdentity(ctx, identity_id));
  return IdentityStatus{identity.UID, identity.Status, identity.IdentificationMethod, identity.Reason};
}

}  // namespace norvanta::operations
