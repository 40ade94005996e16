// ExportClaims of the Service: every claim of the caller's account into one ZIP file, one JSON
// entry per claim.
#include <ctime>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "operations/downloads/progress_bar.hpp"
#include "operations/downloads/zip_archive.hpp"
#include "operations/downloads/zip_stream.hpp"
#include "operations/service/service.hpp"
#include "platform/errors/error.hpp"
#include "platform/files/replaced_file.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

namespace {

// The permissions of the file each claim passes through: written 0644.
constexpr std::uint32_t kEntryMode = 0644;

// The claim as the service's JSON tools write a decoded map back: members in byte order,
// every number as a double.
nlohmann::ordered_json AsExported(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto& [key, member] : value.items()) out[key] = AsExported(member);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& element : value) out.push_back(AsExported(element));
      return out;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return value.get<double>();
    default:
      return nlohmann::ordered_json(value);
  }
}

}  // namespace

Status Service::ExportClaims(const Context& ctx, const std::string& path, ProgressBar* progress) const {
  auto claims = NV_TRY(apiClient()->ClaimMetadata(ctx));

  std::optional<ProgressBar> own_bar;
  if (progress == nullptr) {
    own_bar.emplace(ProgressBar::ForStandardError());
    progress = &*own_bar;
  }
  progress->Start(static_cast<std::int64_t>(claims.size()));
  // Held whole before it reaches a target written where it is (a descriptor, a pipe), as a file
  // is made beside its target.
  files::ReplacementMode mode;
  mode.whole = true;
  auto output = NV_TRY(files::ReplacedFile::Open(path, mode));

  // The archive goes to disk entry by entry through a small write buffer, so only the claim being
  // written is held in memory; it takes the target's place only when every claim is in it. A
  // failure part-way leaves the target as it was (an earlier export stays whole) and, where there
  // was none, none. Each entry carries the attributes of a file written for it: permissions 0644
  // and the time it was written.
  ZipStreamWriter archive(output);
  Err failure;
  for (const auto& metadata : claims) {
    auto claim = apiClient()->Claim(ctx, metadata.ClaimHash);
    if (!claim) {
      if (errors::GetStatusCodeFromError(claim.error()) == 404) {
        logs::Warn(ctx, fmt::format("Claim hash {} not found", metadata.ClaimHash),
                   {{"claim_hash", metadata.ClaimHash}});
        progress->Add();
        continue;
      }
      failure = claim.error();
      break;
    }
    // The entry is named by the claim's hash: a claim that does not have it is not written.
    auto hashed = claims::claim::Claim::FromJSON(*claim);
    if (!hashed) {
      failure = hashed.error();
      break;
    }
    if (auto checked = claims::claim::CheckHash(ctx, *hashed, metadata.ClaimHash); !checked) {
      failure = checked.error();
      break;
    }
    auto encoded = json::Encode(AsExported(*claim), json::EncodeOptions{.escape_html = true});
    if (!encoded) {
      failure = encoded.error();
      break;
    }
    std::string name = SafeBaseName(metadata.ClaimHash);
    if (name.empty()) name = "claim";
    if (auto added = archive.Add(name + ".json", *encoded, kEntryMode, std::time(nullptr)); !added) {
      failure = added.error();
      break;
    }
    progress->Add();
  }
  progress->Finish();
  // Abandoned with `output`: the target stays as it was.
  if (failure) return Fail(failure);
  NV_TRY(archive.Finish());
  return output.Commit();
}

}  // namespace norvanta::operations
