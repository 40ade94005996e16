#pragma once
// Signing-process creation (the request keys under which its signers open their documents) and
// the accepted trust service providers.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "platform/api/signing_process_records.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// The accepted trust-service-provider identifiers, in order.
inline constexpr std::array<std::string_view, 2> kTrustServiceProviders = {"sign8", "fidentity"};

// "unknown trust service provider".
extern const Err ErrUnknownTrustServiceProvider;

// "" and the members of TrustServiceProviders (exactly, case included) pass; any other fails
// with ErrUnknownTrustServiceProvider wrapped as `<sentinel> "<id>", must be one of sign8, fidentity`.
Status ValidateTSP(std::string_view tsp);

// A created signing process: the service's record and, when the signers get keys of their own,
// each signature request's id with its signer's request key (hex).
struct SigningProcessCreated {
  std::map<std::string, std::string> Keys;
  api::SigningProcess Process;
};

}  // namespace norvanta::operations
