#pragma once
// CHMED16A1 text: the prefix "CHMED16A1", then standard Base64 (line breaks skipped) of a gzip
// stream holding one JSON object, the prescription. Only its member "Id" is read.
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations::erx {

inline constexpr std::string_view kCHMED16A1Prefix = "CHMED16A1";

// Bounds of what is read: the text itself, and the prescription JSON once decompressed. A
// compressed stream that would grow beyond the second bound fails before it does (so a small
// "gzip bomb" cannot exhaust memory).
inline constexpr std::size_t kMaxCHMED16A1TextBytes = 1 << 20;
inline constexpr std::size_t kMaxPrescriptionJSONBytes = 4 << 20;

struct CHMED16A1 {
  std::string text;               // the text as read
  std::optional<std::string> id;  // the prescription's "Id" when it is a string
};

// Reads the whole stream, at most `limit` bytes (more fails with "input larger than N bytes").
Result<std::string> ReadInput(std::istream& in, std::size_t limit = kMaxCHMED16A1TextBytes);

// Decodes CHMED16A1 text. Failures are Errors "unable_to_process_input_file" with the messages
// "missing CHMED16A1 prefix", "unable to decode input (base64)", "unable to unzip input" and
// "unable to unmarshal input" (the last three with the underlying error as cause).
Result<CHMED16A1> loadCHMED16A1(const Context& ctx, std::string_view text);

// gzip decompression of `data` that fails once the output would exceed `limit` bytes.
Result<std::string> GunzipBounded(std::string_view data, std::size_t limit);

// The text as a link carries it: surrounding white space removed, and the line breaks that
// Base64 text may be wrapped with dropped, so that the link stays one line.
std::string LinkText(std::string_view text);

// "0x" and the lower-case hex Keccak-256 of LinkText(text): the hash the service signs.
std::string ContentHash(std::string_view text);

// The text without surrounding white space (blank, tab, line breaks, vertical tab, form feed).
std::string_view TrimSpace(std::string_view text);

}  // namespace norvanta::operations::erx
