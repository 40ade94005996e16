#pragma once
// An operation that acts for an account knows the account for the rest of its work: where the
// account keeps its documents (its own store and short-link service may then receive the key
// hashes of the documents it fetches), and the account itself, so that the steps of one
// operation (each document of a request prepared in turn) read it once, not once each.
#include "platform/api/account.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

// The context with the account, and with the account's short-link base and document-store
// bases among the origins that a document fetch may send the key hash to.
Context WithAccount(const Context& ctx, const api::User& user);

// The account an operation put on the context, or null.
const api::User* AccountOf(const Context& ctx);

}  // namespace norvanta::operations
