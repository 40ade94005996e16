// The service's answers about signing processes and prescriptions.
#include "platform/api/prescription_records.hpp"
#include "platform/api/signing_process_records.hpp"
#include "record_support.hpp"

// Decodes the input after its first byte as one of five record types, checking that the selective
// and whole readings agree and, for two types, that the record survives rewriting.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::string_view body = fuzz::Text(data, size);
  // Choice also strips the byte it uses from body; byte 8 gives 8 % 5 = 3, and empty input gives
  // 0.
  switch (fuzz::Choice(body, 5)) {
    case 0:
      fuzz::RoundTrip<api::SigningProcess>(body);
      break;
    case 1:
      fuzz::ReadOnly<api::SigningProcessList>(body);
      break;
    case 2:
      fuzz::RoundTrip<api::PrescriptionDetail>(body);
      break;
    case 3:
      fuzz::ReadOnly<api::PrescriptionData>(body);
      break;
    default:
      fuzz::ReadOnly<api::Dispense>(body);
      break;
  }
  return 0;
}
