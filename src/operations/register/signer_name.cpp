/*
 * Chooses the name shown for a signer. buildFullName asks findMatchingIdentity for an identity,
 * which searches the account's identities for a "qes" signature and otherwise takes the account's
 * own names through identityFromUser. The legal weight then decides whether the joined name or the
 * account e-mail is returned. It is compared exactly with lower-case "qes" and "ses", so it has to
 * arrive in lower case.
 */
#include "operations/register/signer_name.hpp"

#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::operations {

namespace {

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

api::Identity identityFromUser(const api::User& user) {
  api::Identity identity;
  identity.GivenName = user.FirstName;
  if (!user.MiddleNames.empty()) identity.GivenName += " " + user.MiddleNames;
  identity.FamilyName = user.LastName;
  return identity;
}

api::Identity findMatchingIdentity(const Context& ctx, std::string_view legal_weight, std::string_view jurisdiction,
                                   const api::User& user) {
  if (legal_weight != "qes") {
    logs::Info(ctx, "using user based identity (not QES)");
    return identityFromUser(user);
  }
  // The order of the account's identities matters, because the first one to pass the three tests
  // is returned; the debug lines tell which test ruled out the others.
  for (const api::Identity& identity : user.Identities) {
    if (identity.Status != "ready-to-sign" && identity.Status != "verified") {
      logs::Debug(ctx, "skipping identity because of wrong status",
                  {{"identity_id", identity.UID}, {"identity_status", identity.Status}});
      continue;
    }
    if (!strings::EqualFoldAscii(identity.SignatureLevel, legal_weight)) {
      logs::Debug(ctx, "skipping identity because of signature level",
                  {{"identity_id", identity.UID}, {"identity_signature_level", identity.SignatureLevel}});
      continue;
    }
    if (!strings::EqualFoldAscii(identity.SignatureJurisdiction, jurisdiction)) {
      logs::Debug(ctx, "skipping identity because of signature jurisdiction",
                  {{"identity_id", identity.UID}, {"identity_signature_jurisdiction", identity.SignatureJurisdiction}});
      continue;
    }
    logs::Info(ctx, "using identity", {{"identity_id", identity.UID}});
    return identity;
  }
  // A "qes" signature without a matching identity does not fail here but falls back to the
  // account's names.
  logs::Info(ctx, "using user based identity");
  return identityFromUser(user);
}

std::string buildFullName(const Context& ctx, std::string_view legal_weight, std::string_view jurisdiction,
                          const api::User& user) {
  const api::Identity identity = findMatchingIdentity(ctx, legal_weight, jurisdiction, user);
  // The joining space is there even when both names are empty, which gives " "; the "ses" case
  // therefore tests for blank and not for empty.
  std::string full_name = identity.GivenName + " " + identity.FamilyName;
  if (legal_weight == "qes") return full_name;
  if (legal_weight == "ses") return IsBlank(full_name) ? user.Email : full_name;
  return user.Email;
}

}  // namespace norvanta::operations
