// The signer identities of several files, fetched in parallel.
#include <set>

#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"
#include "platform/slice/par_try_map.hpp"

namespace norvanta::operations {

// Looks up each file's identities and merges them into one list without repeats. An error other
// than "not found" on a lookup makes the whole call fail, with no partial list.
Result<std::vector<api::Identity>> Service::getIdentitiesByFileIDs(const Context& ctx,
                                                                   const std::vector<std::string>& file_ids,
                                                                   const api::Client& client) const {
  std::string listed;
  // The ids "a" and "b" are logged as "[a b]".
  for (const auto& id : file_ids) listed += (listed.empty() ? "" : " ") + id;
  logs::Info(ctx, "Got file IDs", {{"file_ids", logs::Value::Formatted("[" + listed + "]")}});
  // A file the service does not know has no identities; that does not cancel the other files.
  auto per_file = slice::ParTryMap(
      ctx, file_ids, [&client](const Context& task, const std::string& id) -> Result<std::vector<api::Identity>> {
        auto found = client.GetFileIdentities(task, id);
        if (!found) {
          // Answered with an empty list, which counts as success; returned as an error it would
          // fail the whole map.
          if (errors::GetStatusCodeFromError(found.error()) == 404) {
            logs::Debug(task, "An identity couldn't be found", {{"file_id", id}});
            return std::vector<api::Identity>{};
          }
          return Fail(found.error());
        }
        logs::Debug(task, "Found identities for file",
                    {{"identities_count", static_cast<std::int64_t>(found->size())}, {"file_id", id}});
        return found;
      });
  if (!per_file) {
    logs::Failure(ctx, per_file.error(), "Detected error", {{"error", per_file.error()}});
    return Fail(per_file.error());
  }
  std::vector<api::Identity> out;
  std::set<std::string, std::less<>> seen;
  for (auto& identities : *per_file) {
    for (auto& identity : identities) {
      // One identity may have signed several files, so only the first with a given UID is kept.
      // The set stores its own copy of the UID, made before the identity is moved out.
      if (seen.insert(identity.UID).second) out.push_back(std::move(identity));
    }
  }
  return out;
}

}  // namespace norvanta::operations
