#pragma once
// The signed-prescription link: base "/#" CHMED16A1-text "&i=" signer "&t=" time "&s=" signature,
// one line with nothing between the parts. The service's signature covers the content hash,
// the signer and the decimal signing time written one after the other.
#include <cstdint>
#include <string>
#include <string_view>

namespace norvanta::operations::erx {

// The text goes in as LinkText (trimmed, without line breaks) and unescaped; the signer is
// form-encoded (blank as "+", everything but letters, digits and "-_.~" as %XX); the time is
// decimal Unix seconds; the signature goes in unchanged.
std::string generateSignedERx(std::string_view signed_erx_base_url, std::string_view text, std::string_view signature,
                              std::string_view signer, std::int64_t timestamp);

}  // namespace norvanta::operations::erx
