#pragma once
// The links that requests hand out: the sign link of a signature request and the plain link of
// a one-shot request's document.
#include <string>
#include <string_view>

#include "operations/records/encryption_keys.hpp"
#include "operations/records/signature_request_options.hpp"
#include "platform/api/signature_request_records.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// The created request's app domain with the path "/sign" ("sign" without a host), the query
// values "signatureRequestID" (always), "signerToken", "signingProcessID",
// "forceIdentification" and "tsp" (each when set; values of the same name replaced, keys in
// byte order), and the request key in the fragment ("key_enc_key").
Result<std::string> buildAppDomainSignURL(const Context& ctx, const api::SignatureRequest& created,
                                          const SignatureRequestOptions& options, const EncryptionKeys& keys);

// A signature-request link as logs may show it: the key in its fragment digested, without its
// "signerToken" query value; "<unparsable url>" for a text that is no link.
std::string LoggedRequestLink(std::string_view link);

// The link without its fragment.
Result<std::string> urlRemoveFragment(std::string_view link);

}  // namespace norvanta::operations
