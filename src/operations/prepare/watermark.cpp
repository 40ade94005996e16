/*
 * Chooses the account's watermark template, downloads it and builds the texts that fill it in.
 * getWatermark gets the URL from getWatermarkPath, which walks the account's feature JSON by scope
 * and then language, with "default" as fallback at both levels. An empty URL becomes a null
 * stream, so having no watermark is a success while a malformed feature is an error.
 * watermarkReplacements does not depend on that lookup and reads only the account.
 */
#include "operations/prepare/watermark.hpp"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace norvanta::operations {

// The adjacent literals join into one string that serves as a single map key, so changing one
// character changes the placeholder that is replaced.
const std::string_view kWatermarkCharsetPlaceholder =
    "{{1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿ"
    "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝ"
    "$@& :;.,+-_/\\()[]{}'´`"
    "\""
    "©®™}}";

namespace {

// The language map of the scope, else of "default".
Result<const nlohmann::json*> getTemplateURLsForScope(const nlohmann::json& feature, std::string_view scope) {
  // at() throws on a missing key, so the caller must have seen "templates" first.
  const nlohmann::json& templates = feature.at("templates");
  if (!templates.is_object()) return Fail("wrong type of templates");
  auto entry = templates.find(std::string(scope));
  if (entry == templates.end()) entry = templates.find("default");
  if (entry == templates.end()) return Fail(fmt::format("missing {} and default templates", scope));
  if (!entry->is_object()) return Fail("wrong type of template_urls");
  // Points into the account's own JSON, so it is valid only while the account lives unchanged.
  return &*entry;
}

}  // namespace

Result<std::string> getWatermarkPath(bool digital_archive, const language::Tag& lang, std::string_view scope,
                                     const api::User& user) {
  const nlohmann::json& features = user.Features.value;
  const char* name = digital_archive ? "digital_archive" : "watermark";
  const bool present = features.is_object() && features.contains(name);
  // A missing feature means no watermark for an ordinary document, but is an error when the
  // digital archive was asked for.
  if (!present) {
    if (!digital_archive) return std::string();
    return Fail("wrong type of digital_archive feature");
  }
  const nlohmann::json& feature = features.at(name);
  if (!feature.is_object()) return Fail("wrong type of digital_archive feature");

  const nlohmann::json* urls = nullptr;
  // "templates" takes precedence: when it is present, "template_urls" is not consulted, even if
  // the scope lookup fails.
  if (feature.contains("templates")) {
    auto for_scope = NV_TRY(getTemplateURLsForScope(feature, scope));
    urls = for_scope;
  } else {
    auto found = feature.find("template_urls");
    if (found == feature.end()) return Fail("missing template_urls");
    if (!found->is_object()) return Fail("wrong type of template_urls");
    urls = &*found;
  }

  const std::string key = lang.String();
  // The tag text must match exactly: with the entries "de" and "default", the key "de-CH" gets
  // "default", not "de".
  auto entry = urls->find(key);
  if (entry == urls->end()) entry = urls->find("default");
  if (entry == urls->end()) {
    return Fail(fmt::format("missing watermark template for language \"{}\" and default template", key));
  }
  // Names the entry that matched, which may be "default" rather than the language asked for.
  if (!entry->is_string()) return Fail(fmt::format("wrong type of watermark template URL for \"{}\"", entry.key()));
  return entry->get<std::string>();
}

Result<std::unique_ptr<std::istream>> getWatermark(const Context& ctx, const http::DownloadClient& downloads,
                                                   const language::Tag& lang, std::string_view scope,
                                                   bool digital_archive, const api::User& user) {
  auto path = NV_TRY(getWatermarkPath(digital_archive, lang, scope, user));
  if (path.empty()) return std::unique_ptr<std::istream>();
  auto body = NV_TRY(downloads.GetFile(ctx, path));
  // The stream holds the whole body in memory, so it can be read back and forth.
  return std::unique_ptr<std::istream>(std::make_unique<std::istringstream>(std::move(body)));
}

std::map<std::string, std::string> watermarkReplacements(const api::User& user) {
  std::map<std::string, std::string> out;
  out.emplace(kWatermarkCharsetPlaceholder, "");
  // Title "Dr." and name "Ada" give "Dr. Ada"; without a title there is no leading space.
  out.emplace("{{NAME}}", user.Title.empty() ? user.Name : user.Title + " " + user.Name);
  out.emplace("{{ORGANISATION}}", user.Affiliation);
  out.emplace("{{ADDRESS}}", fmt::format("{}, {} {}", user.Address, user.PostalCode, user.Location));
  out.emplace("{{STREET_NO}}", user.Address);
  out.emplace("{{ZIP_CITY}}", fmt::format("{} {}", user.PostalCode, user.Location));
  out.emplace("{{EMAIL}}", user.Email);
  // Without an external id the placeholder gets no entry at all, whereas an empty e-mail still
  // maps to "".
  if (!user.ExternalAccountId.empty()) out.emplace("{{JEVID}}", user.ExternalAccountId);
  return out;
}

}  // namespace norvanta::operations
