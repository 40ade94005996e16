#pragma once
// Qualified-signature identifications started for another person.
#include <string>

#include "platform/api/account.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

// A started identification: the identity's id and the link the person opens to identify.
struct IdentificationStarted {
  std::string ID;
  std::string URL;
};

// The link the person opens: for issuer "sign8" with an app domain and a UID, the app domain's
// "/qes/identification" with "ref" set to the UID; otherwise the identity's verification URL.
std::string identificationURI(const Context& ctx, const api::Identity& identity);

}  // namespace norvanta::operations
