#pragma once
// The account's watermark template: which template a document gets (by archive flag, scope and
// language), its download, and the account texts that replace the template's placeholders.
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/api/account.hpp"
#include "platform/context/context.hpp"
#include "platform/http/download_client.hpp"
#include "platform/language/tag.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// The placeholder that lists the characters a template may hold; always replaced by nothing.
extern const std::string_view kWatermarkCharsetPlaceholder;

// The template URL for the document; "" means no watermark. The templates sit in the
// "digital_archive" feature when the archive flag is set, else in "watermark" (an account
// without that feature has none): either "templates" (scope -> language map, scope "default"
// as fallback) or "template_urls" (the language map itself); a language map gives the URL for
// the language's tag text, else for "default".
Result<std::string> getWatermarkPath(bool digital_archive, const language::Tag& lang, std::string_view scope,
                                     const api::User& user);

// The template document, downloaded whole; null when the account has no template. A download
// that fails or answers outside 2xx is an error.
Result<std::unique_ptr<std::istream>> getWatermark(const Context& ctx, const http::DownloadClient& downloads,
                                                   const language::Tag& lang, std::string_view scope,
                                                   bool digital_archive, const api::User& user);

// Placeholder text in the template -> the account's text that replaces it.
std::map<std::string, std::string> watermarkReplacements(const api::User& user);

}  // namespace norvanta::operations
