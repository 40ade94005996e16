// The service's account answers: the configuration, the user, the health status, the identities.
#include "platform/api/account.hpp"
#include "platform/api/claims_settings_records.hpp"
#include "record_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::string_view body = fuzz::Text(data, size);
  // The count covers cases 0 to 4 plus the default, so a new record type needs its own case and a
  // larger count.
  switch (fuzz::Choice(body, 6)) {
    case 0:
      fuzz::RoundTrip<api::Config>(body);
      break;
    case 1:
      fuzz::RoundTrip<api::User>(body);
      break;
    case 2:
      fuzz::ReadOnly<api::HealthStatus>(body);
      break;
    case 3:
      fuzz::RoundTrip<api::ClientVersionsConfig>(body);
      break;
    case 4:
      fuzz::ReadOnly<api::ClaimMetadata>(body);
      break;
    default:
      fuzz::ReadList<api::Identity>(body, "Identity");
      break;
  }
  // libFuzzer reserves most other return values; 0 lets it keep the input in its corpus.
  return 0;
}
