// Key-carrying link fragments and document links. The input is "default type\nfragment or
// link". Every fragment that reads must be written in the query form and read back to the same
// scheme; a key that decodes must give its hex.
#include "archive/client/encryption_scheme.hpp"
#include "archive/client/file_url.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using namespace norvanta::archive::client;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  const std::string_view default_type = fields[0], fragment = fields[1];
  const Context ctx;

  (void)fragmentDeclaresEncryptionKeyType(fragment);
  (void)ParseFileURLToFileURI(ctx, fragment);
  if (auto key = decodeEncryptionKey(ctx, fragment)) {
    fuzz::Require(key->size() <= fragment.size(), "a decoded key is no longer than its text");
  }

  auto scheme = parseEncScheme(ctx, fragment, default_type);
  if (!scheme) return 0;
  if (auto key = decodeEncryptionKey(ctx, scheme->Key)) {
    const std::string hex = scheme->KeyInHex(ctx);
    fuzz::Require(hex.size() == 2 * key->size(), "a decodable key has its hex", scheme->Key);
  }
  if (scheme->isZero()) return 0;
  const std::string written = scheme->ToFragment();
  fuzz::Require(fragmentDeclaresEncryptionKeyType(written) == !scheme->Type.empty(),
                "a written fragment states its type when it has one", written);
  auto again = parseEncScheme(ctx, written, "fuzz-other-type");
  fuzz::Require(again.has_value(), "a written fragment reads", written);
  fuzz::Require(
      *again == *scheme, "a written fragment reads back to the same scheme",
      written + "\nkey: " + again->Key + "\nprotection: " + again->PasswordEncryptionScheme + "\ntype: " + again->Type);
  return 0;
}
