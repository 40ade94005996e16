#pragma once
// Whether an input is sealed as an XML document or as a PDF, told from its first bytes.
#include <istream>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::xades {

inline constexpr std::string_view kSealFormatXAdES = "xades";
inline constexpr std::string_view kSealFormatPAdES = "pades";

// Reads at most the first 128 bytes from the stream's current position and sets the stream
// back there. "xades" when the first character that is not a blank (space, tab, carriage
// return, line feed) is "<", after an optional byte-order mark (UTF-8, or UTF-16 of either byte
// order, whose units must all be ASCII up to that character); "pades" otherwise, also for
// "%PDF-" at the start and for an empty or blank window. Errors: "DetectSealFormat: stash
// position: ..." for a stream without a position, "DetectSealFormat: peek: ..." for a failed
// read, "DetectSealFormat: rewind: ..." when the position cannot be restored.
Result<std::string_view> DetectSealFormat(std::istream& stream);

}  // namespace norvanta::xades
