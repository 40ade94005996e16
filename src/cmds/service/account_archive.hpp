#pragma once
// An operation that acts for an account knows where the account keeps its documents: its own
// store and short-link service may then receive the key hashes of the documents it fetches.
#include "platform/api/account.hpp"
#include "platform/context/context.hpp"

namespace norvanta::cmds {

// The context with the account's short-link base and document-store bases among the origins
// that a document fetch may send the key hash to.
Context WithAccountArchive(const Context& ctx, const api::User& user);

}  // namespace norvanta::cmds
