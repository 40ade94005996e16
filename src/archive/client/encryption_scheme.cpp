/*
 * Turns the fragment text of a link into a scheme of key, protection and type, and writes a scheme
 * back as text. Parsing reads the fragment as a query first, and the presence of "v" then decides
 * between the query form and the earlier forms, which are cut up by hand. The key stays text
 * throughout; its bytes are worked out only when KeyInHex or decodeEncryptionKey is called, so a
 * fragment can parse well and still hold a key that does not decode.
 */
#include "archive/client/encryption_scheme.hpp"

#include <fmt/format.h>

#include "archive/error.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

namespace {

constexpr std::string_view kFragmentVersion = "1";
constexpr std::string_view kXorB58Suffix = "#xor-b58";

// The query-form reading of a fragment, or the parse error.
Result<urls::Values> FragmentQuery(std::string_view fragment) {
  auto [values, err] = urls::ParseQuery(fragment);
  if (err) return Fail(err);
  return std::move(values);
}

std::vector<std::string_view> SplitAmpersand(std::string_view text) {
  std::vector<std::string_view> pieces;
  // At least one piece comes out, even for the empty text, so a caller may read pieces[0]
  // unchecked; "a&" gives "a" and "".
  while (true) {
    std::size_t at = text.find('&');
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace

Result<encoding::Bytes> base64Decode(std::string_view text) {
  auto url = encoding::Base64Decode(text, encoding::kURLEncoding);
  if (url) return url;
  return encoding::Base64Decode(text, encoding::kStdEncoding);
}

Result<encoding::Bytes> decodeEncryptionKey(const Context& ctx, std::string_view key) {
  // Hex must be tried first, because hex digits are Base64 letters too: "abcd" is read as the two
  // bytes ab cd, where Base64 would give three other bytes.
  if (auto hex = encoding::HexDecode(key)) {
    logs::Info(ctx, "decoded hex encryption key");
    return hex;
  }
  auto url = encoding::Base64Decode(key, encoding::kURLEncoding);
  if (url) {
    logs::Info(ctx, "decoded base64 encryption key");
    return url;
  }
  auto standard = encoding::Base64Decode(key, encoding::kStdEncoding);
  if (standard) {
    logs::Info(ctx, "decoded base64 encryption key");
    return standard;
  }
  logs::Error(ctx, "unable to decode encryption key");
  return Fail(NewError(ctx, errors::codes::kUnknownError, "Unable to decode encryption key", standard.error()));
}

std::string EncryptionSchemeV1::KeyInHex(const Context& ctx) const {
  auto bytes = decodeEncryptionKey(ctx, Key);
  if (!bytes) {
    logs::Error(ctx, "failed to decode encryption key");
    return {};
  }
  return encoding::HexEncode(*bytes);
}

std::string EncryptionSchemeV1::ToFragment() const {
  if (isZero()) return {};
  // Escaping keeps a "+" of standard Base64 from being read back as a space.
  std::string out = "key=" + urls::QueryEscape(Key);
  if (!PasswordEncryptionScheme.empty()) out += "&pass_enc=" + urls::QueryEscape(PasswordEncryptionScheme);
  out += "&type=" + urls::QueryEscape(Type);
  out += "&v=";
  out += kFragmentVersion;
  return out;
}

Result<EncryptionSchemeV1> parseEncScheme(const Context& ctx, std::string_view fragment,
                                          std::string_view default_type) {
  auto query = FragmentQuery(fragment);
  if (!query) {
    return Fail(NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL, "Unable to fragment as query params",
                         query.error()));
  }
  EncryptionSchemeV1 scheme;
  if (!query->Has("v")) {
    // An earlier form: the key text verbatim, optionally followed by its protection.
    std::string text(fragment);
    // "k#xor-b58" becomes "k&xor-b58", so that one split serves both spellings.
    if (text.size() >= kXorB58Suffix.size() && text.ends_with(kXorB58Suffix)) {
      for (char& c : text) {
        if (c == '#') c = '&';
      }
    }
    auto pieces = SplitAmpersand(text);
    // Taken from the raw text, since the form decoding of the query would turn "+" into a space.
    scheme.Key = std::string(pieces[0]);
    if (pieces.size() == 2) scheme.PasswordEncryptionScheme = std::string(pieces[1]);
    scheme.Type = std::string(default_type);
    return scheme;
  }
  std::string version = query->Get("v");
  if (version != kFragmentVersion) {
    return Fail(NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL,
                         fmt::format("Unssuported version in fragment, got {} expected {}", version, 1)));
  }
  scheme.Key = query->Get("key");
  scheme.PasswordEncryptionScheme = query->Get("pass_enc");
  scheme.Type = query->Get("type");
  return scheme;
}

bool fragmentDeclaresEncryptionKeyType(std::string_view fragment) {
  auto query = FragmentQuery(fragment);
  // A fragment that fails to parse counts as declaring no type.
  return query && query->Has("v") && !query->Get("type").empty();
}

}  // namespace norvanta::archive::client
