#pragma once
// The signer's name on a PAdES signature card, from the account and its identities.
#include <string>
#include <string_view>

#include "platform/api/account.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

// The identity a "qes" signature is made with: the first identity that is "ready-to-sign" or
// "verified" and whose signature level and jurisdiction equal the given ones (without regard
// to case); else, and for any other legal weight, the identity made from the account's names.
api::Identity findMatchingIdentity(const Context& ctx, std::string_view legal_weight, std::string_view jurisdiction,
                                   const api::User& user);

// Given name (first name, then the middle names when there are any) and family name.
api::Identity identityFromUser(const api::User& user);

// "qes": the identity's full name; "ses": the full name, or the account e-mail when the name is
// blank; any other legal weight: the account e-mail.
std::string buildFullName(const Context& ctx, std::string_view legal_weight, std::string_view jurisdiction,
                          const api::User& user);

}  // namespace norvanta::operations
