/*
 * Finds the scheme and type of a request link's key and of its files' keys, and writes them into
 * the caller's request. A first pass parses the fragments and compares each file key with the
 * request key, which settles the request key's type. Only then can a second pass type the files,
 * because a file's type depends on the request's.
 */
#include "archive/client/key_roles.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "archive/error.hpp"

namespace norvanta::archive::client {

namespace {

// The request scheme as read, and the scheme of every file that has a fragment.
struct FragmentSchemes {
  EncryptionSchemeV1 Request;
  // Runs parallel to the request's Files by index; nullopt stands for a file link without a
  // fragment.
  std::vector<std::optional<EncryptionSchemeV1>> Files;
};

Result<FragmentSchemes> parseFragmentEncryptionSchemes(const Context& ctx, const SignatureRequestURI& request) {
  FragmentSchemes out;
  auto scheme = NV_TRY(parseEncScheme(ctx, request.URL.fragment, kDocEncKey));
  out.Request = std::move(scheme);
  const std::string request_hex = out.Request.KeyInHex(ctx);
  bool some_file_key_differs = false;
  for (const FileURI& file : request.Files) {
    if (file.URL.fragment.empty()) {
      out.Files.emplace_back();
      continue;
    }
    auto file_scheme = NV_TRY(parseEncScheme(ctx, file.URL.fragment, kDocEncKey));
    // The comparison ignores spelling: "qw==" in one link and "AB" in the other are the same key.
    if (file_scheme.KeyInHex(ctx) != request_hex) some_file_key_differs = true;
    out.Files.emplace_back(std::move(file_scheme));
  }
  // With no types stated, a request key K1 and file keys K1 and K2 make the request key
  // "key_enc_key", the first file's "doc_enc_key" and the second's "enc_doc_enc_key".
  out.Request.Type = requestEncryptionKeyType(request.URL.fragment, out.Request, some_file_key_differs);
  return out;
}

}  // namespace

EncryptionKeyType requestEncryptionKeyType(std::string_view request_fragment, const EncryptionSchemeV1& request,
                                           bool some_file_key_differs) {
  if (fragmentDeclaresEncryptionKeyType(request_fragment)) return request.Type;
  return std::string(some_file_key_differs ? kKeyEncKey : kDocEncKey);
}

EncryptionKeyType fileEncryptionKeyType(const Context& ctx, std::string_view file_fragment,
                                        const EncryptionSchemeV1& file, const EncryptionSchemeV1& request) {
  if (fragmentDeclaresEncryptionKeyType(file_fragment)) return file.Type;
  if (request.Type == kKeyEncKey && file.KeyInHex(ctx) != request.KeyInHex(ctx)) return std::string(kEncDocEncKey);
  return std::string(kDocEncKey);
}

Status parseEncryptionSchemesFromFragments(const Context& ctx, SignatureRequestURI& request) {
  if (request.Files.empty()) return {};
  auto schemes = NV_TRY(parseFragmentEncryptionSchemes(ctx, request));
  // A fragment that fails to parse leaves the request untouched, but the error inside the loop
  // below comes after this line and can leave the schemes partly set.
  request.EncryptionScheme = schemes.Request;
  for (std::size_t i = 0; i < request.Files.size(); ++i) {
    FileURI& file = request.Files[i];
    if (schemes.Files[i]) {
      file.EncryptionScheme = *schemes.Files[i];
      file.EncryptionScheme.Type =
          fileEncryptionKeyType(ctx, file.URL.fragment, file.EncryptionScheme, request.EncryptionScheme);
      continue;
    }
    if (request.EncryptionScheme.Type != kDocEncKey) {
      return Fail(NewError(ctx, errors::codes::kFailedToParseSignatureRequestURL,
                           fmt::format("unexpected parent encryption scheme got {} expected {}",
                                       request.EncryptionScheme.Type, kDocEncKey)));
    }
    file.EncryptionScheme = request.EncryptionScheme;
    // With the request's fragment the file link carries the key itself and can be used alone.
    file.URL.fragment = request.URL.fragment;
    file.URL.raw_fragment = request.URL.raw_fragment;
  }
  return {};
}

}  // namespace norvanta::archive::client
