/*
 * Asks the service for its configuration and merges part of the answer into the run settings.
 */
#include "cli/config_fetch.hpp"

#include "operations/service/version_policy.hpp"

namespace norvanta::cli {

Status FetchConfig(const Context& ctx, RunSettings& settings) {
  auto client = api::NewClient(operations::MakeClientParams(settings));
  auto remote =
      NV_TRY(operations::GetApiConfigWithClient(ctx, *client, settings.ActiveConfig, operations::RunningVersion()));
  // Just these two fields are replaced; the rest of ActiveConfig stays.
  settings.ActiveConfig.RootCAKey = remote.RootCAKey;
  settings.ActiveConfig.EPrescriptionStorage = remote.EPrescriptionStorage;
  return {};
}

}  // namespace norvanta::cli
