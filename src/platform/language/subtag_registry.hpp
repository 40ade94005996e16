#pragma once
// Known subtags of BCP 47 language tags (from ISO 639, ISO 3166 and ISO 15924, and the
// extended-language subtags of the IANA language subtag registry), as sorted
// fixed-width blobs. Generated data: subtag_registry.cpp (gen_subtag_registry.py).
#include <string_view>

namespace norvanta::language::registry {

extern const std::string_view kLanguages2;      // 2-letter language codes, lower case
extern const std::string_view kLanguages3;      // 3-letter language codes, lower case
extern const std::string_view kRegions;         // 2-letter region codes, upper case
extern const std::string_view kScripts;         // 4-letter script codes, lower case
extern const std::string_view kThreeToTwo;      // 5-char records: 3-letter code, 2-letter code
extern const std::string_view kNumericToAlpha;  // 5-char records: 3 digits, 2-letter region
extern const std::string_view kExtlangs;        // 6-char records: extlang, its prefix padded to 3

// Binary search of a fixed-width sorted blob by its first key.size() characters; returns the
// record or an empty view.
std::string_view Find(std::string_view blob, std::size_t width, std::string_view key);

}  // namespace norvanta::language::registry
