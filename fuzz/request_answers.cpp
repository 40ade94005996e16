// The service's answers about signature requests and files.
#include "platform/api/file_records.hpp"
#include "platform/api/signature_request_records.hpp"
#include "record_support.hpp"

// The 7 passed to Choice counts the six numbered cases plus the default, so a record added here
// needs its own case and a higher count. Renumbering the cases changes which record a saved input
// reaches, and so what an old finding reproduces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::string_view body = fuzz::Text(data, size);
  switch (fuzz::Choice(body, 7)) {
    case 0:
      fuzz::RoundTrip<api::SignatureRequest>(body);
      break;
    case 1:
      fuzz::ReadOnly<api::SignatureRequests>(body);
      break;
    case 2:
      fuzz::ReadOnly<api::SignatureRequestResponse>(body);
      break;
    case 3:
      fuzz::RoundTrip<api::File>(body);
      break;
    case 4:
      fuzz::ReadOnly<api::RegisterResponse>(body);
      break;
    case 5:
      fuzz::ReadOnly<api::SolicitationResponse>(body);
      break;
    default:
      fuzz::ReadOnly<api::SignXAdESResponse>(body);
      break;
  }
  return 0;
}
