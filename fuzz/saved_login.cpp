// The saved login file: a credential read from it and saved again reads back the same.
#include "fuzz_support.hpp"
#include "platform/credentials/credential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto credential = credentials::DecodeCredential(fuzz::Text(data, size));
  if (!credential) return 0;
  (void)credential->LogValue();
  auto text = credentials::EncodeCredential(*credential);
  fuzz::Require(static_cast<bool>(text), "a read credential can be written", text ? "" : text.error().Text());
  auto again = credentials::DecodeCredential(*text);
  fuzz::Require(again && *again == *credential, "a written credential reads back as itself", *text);
  return 0;
}
