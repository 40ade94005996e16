#pragma once
// Where a document's key hash may go. A short link and the store it leads to live on different
// origins, so the key hash must reach the store after the short-link redirect, and no origin
// outside the archive may ever see it: the configuration's archive and short-link bases (also
// the forced ones), the account's own store and short-link bases once an operation knows the
// account, and the origin of a fetch's first request.
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/config.hpp"
#include "platform/context/context.hpp"

namespace norvanta::docapi {

// The origins ("scheme://host:port") of the configuration's archive bases: the digital
// archive and the short-link service, and their forced replacements. Bases that do not parse
// are left out.
std::vector<std::string> ArchiveOriginsOf(const config::Config& config);

// A context whose fetches may also send the key hash to these bases' origins (the account's
// external store and short-link service, from its features).
Context WithAccountArchiveBases(const Context& ctx, const std::vector<std::string>& bases);

// The account's archive origins set on the context, or none.
const std::vector<std::string>& AccountArchiveOrigins(const Context& ctx);

// Origins of the bases that parse, each once, in order.
std::vector<std::string> OriginsOf(const std::vector<std::string>& bases);

}  // namespace norvanta::docapi
