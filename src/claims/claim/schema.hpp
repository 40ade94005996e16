#pragma once
// Schema identifiers that claim documents name in "@context": the schema base URL of the
// service's schema host followed by the schema's path. A "@context" matches only when it is the
// identical text, letter case included.
#include <string_view>

namespace norvanta::claims::claim {

inline constexpr std::string_view kSchemaBaseURL = "https://schema.norvanta.com";

inline constexpr std::string_view kSchemaClaimV1 = "https://schema.norvanta.com/claim/v1";
inline constexpr std::string_view kSchemaClaimV2 = "https://schema.norvanta.com/claim/v2";
inline constexpr std::string_view kSchemaEncryptedClaimV1 = "https://schema.norvanta.com/encryptedclaim/v1";
inline constexpr std::string_view kSchemaIdClaimV1 = "https://schema.norvanta.com/idclaim/v1";

}  // namespace norvanta::claims::claim
