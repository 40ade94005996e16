/*
 * Passes the user's digital-archive base and the document store's download and store bases to the
 * document API's helper, which returns the context.
 */
#include "cmds/service/account_archive.hpp"

#include "platform/docapi/archive_origins.hpp"

namespace norvanta::cmds {

Context WithAccountArchive(const Context& ctx, const api::User& user) {
  const api::DocumentStore store = user.Features.DocumentStore();
  return docapi::WithAccountArchiveBases(ctx,
                                         {user.Features.DigitalArchive(), store.DownloadBaseUrl, store.StoreBaseUrl});
}

}  // namespace norvanta::cmds
