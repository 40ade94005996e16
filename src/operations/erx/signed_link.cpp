/*
 * Joins the base, the text and the parameters into one link by plain appending; the order is fixed
 * and no part is checked.
 */
#include "operations/erx/signed_link.hpp"

#include "operations/erx/chmed.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::erx {

std::string generateSignedERx(std::string_view signed_erx_base_url, std::string_view text, std::string_view signature,
                              std::string_view signer, std::int64_t timestamp) {
  std::string link(signed_erx_base_url);
  link += "/#";
  link += LinkText(text);
  link += "&i=";
  // Escaped so that "A&B" goes in as "A%26B" and cannot start another parameter.
  link += urls::QueryEscape(signer);
  link += "&t=";
  link += std::to_string(timestamp);
  link += "&s=";
  link += signature;
  return link;
}

}  // namespace norvanta::operations::erx
