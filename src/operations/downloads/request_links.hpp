#pragma once
// Reading the parts of signature-request, document and one-shot links that the evidence and
// document downloads need: the link without its key fragment, the signer token, the one-shot
// process id, the key part of a one-shot link and the documents a link names.
#include <string>
#include <string_view>
#include <vector>

#include "archive/client/nvta_client.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// "no process_id found in URL".
extern const Err ErrNoProcessIDFound;

// The link up to (not including) its first "#".
std::string removeURLFragment(std::string_view link);

// True when the link parses as an absolute request URI: an absolute URL or an absolute path.
bool isValidURL(std::string_view link);

// The signer token in the link's query: "t" when not empty, else "signerToken" (possibly "").
// A link that does not parse as a request URI is the parse error.
Result<std::string> getSignerToken(std::string_view link);

// The first "process_id" of the link's query (its fragment is not part of it); none or an
// empty one is ErrNoProcessIDFound, a link that does not parse its parse error.
Result<std::string> getProcessID(std::string_view link);

// True when the link names a one-shot process; a link that does not parse is its parse error.
Result<bool> IsOneShotURL(std::string_view link);

// The key part of a link's fragment: up to its first "&". Errors: "uri is malformated",
// "uri does not contain document decription key fragment".
Result<std::string> getURLFragment(std::string_view link);

// The identifiers of the documents a link names (its fragment included): those of a
// multi-document signing link; else the last path element of a document link; else, for a
// signature-request link (last path element "sign"), the files of the request it names in the
// request's order, read without opening any key (a password-protected link needs no password).
// A link that names no identifier fails.
Result<std::vector<std::string>> getFileIDs(const Context& ctx, const archive::client::NvtaClient& client,
                                            std::string_view link);

}  // namespace norvanta::operations
