/*
 * Stores a user on a context under a file-local key, together with the archive bases from the
 * user's features, and reads it back through the same key.
 */
#include "operations/service/account_context.hpp"

#include "platform/docapi/archive_origins.hpp"

namespace norvanta::operations {

namespace {

// Its address identifies the key, so the object must have static storage.
struct AccountKeyTag {};
constexpr AccountKeyTag kAccountKeyTag{};
const ContextKey kAccountKey{&kAccountKeyTag, "account"};

}  // namespace

Context WithAccount(const Context& ctx, const api::User& user) {
  const api::DocumentStore store = user.Features.DocumentStore();
  return docapi::WithAccountArchiveBases(ctx,
                                         {user.Features.DigitalArchive(), store.DownloadBaseUrl, store.StoreBaseUrl})
      .WithValue(kAccountKey, user);
}

const api::User* AccountOf(const Context& ctx) { return ctx.ValueAs<api::User>(kAccountKey); }

}  // namespace norvanta::operations
