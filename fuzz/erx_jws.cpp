// Compact JWS: parsing, and verification with fixed test keys (an Ed25519 key and a P-256
// public key). The input is also signed as a payload with the Ed25519 key: that JWS must parse
// to the payload and verify, and must stop verifying once a signature byte changes.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "operations/erx/jws.hpp"
#include "platform/encoding/base64.hpp"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Test keys only: they sign nothing outside this target.
constexpr std::array<std::uint8_t, 32> kEd25519Seed = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Only the public half is here, so this key can verify but never sign; below it serves as the key
// of the wrong type.
constexpr char kP256PublicPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEg2LPJ4fMESUyYanx8ApuVAnpJlB4\n"
    "zJV0kVgQypbrgjChdbCh8NK0XYE+8iapltyM4h8xQhGijRu1hi6c2Cs+Cg==\n"
    "-----END PUBLIC KEY-----\n";

// Built on the first call and kept by the static pointer for the life of the process. Callers
// borrow the result and must not free it.
EVP_PKEY* Ed25519Key() {
  static KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kEd25519Seed.data(), kEd25519Seed.size()),
                    EVP_PKEY_free);
  return key.get();
}

EVP_PKEY* P256Key() {
  // The lambda lets the BIO go once the PEM is read, while the key stays in the static. The length
  // -1 makes OpenSSL take the text up to its terminating NUL.
  static KeyPtr key = [] {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kP256PublicPem, -1), BIO_free);
    return KeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  }();
  return key.get();
}

// JWS segments use the URL alphabet without "=" padding, so the raw variant is needed here.
std::string B64Url(std::string_view bytes) {
  return norvanta::encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                          norvanta::encoding::kRawURLEncoding);
}

std::string SignEd25519(std::string_view input) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes; `length` goes in as the room available and comes back as the
  // bytes written.
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest stays null because Ed25519 does its own hashing, and it signs in one call, with no
  // update steps.
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, Ed25519Key()) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    std::abort();
  }
  return signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using namespace norvanta::operations::erx;
  const std::string_view input = fuzz::Text(data, size);
  if (auto jws = ParseCompactJWS(input)) {
    // Strictly shorter, since at least the second dot follows header and payload.
    fuzz::Require(jws->signing_input.size() < input.size(), "the signing input is part of the text");
    fuzz::Require(input.starts_with(jws->signing_input + "."), "the signing input starts the text");
    (void)VerifyJWS(*jws, Ed25519Key());
    (void)VerifyJWS(*jws, P256Key());
  }

  const std::string header = nlohmann::json{{"alg", "EdDSA"}, {"x5c", {"AAEC"}}}.dump();
  // Encoding the payload lets any input serve, even empty or binary, without adding a dot that
  // would split the text differently.
  const std::string signing_input = B64Url(header) + "." + B64Url(input);
  std::string signature = SignEd25519(signing_input);
  auto jws = ParseCompactJWS(signing_input + "." + B64Url(signature));
  fuzz::Require(jws.has_value(), "a signed JWS parses");
  fuzz::Require(jws->payload == input && jws->alg == "EdDSA" && jws->x5c == std::vector<std::string>{"AAEC"},
                "a signed JWS gives its payload and header");
  fuzz::Require(VerifyJWS(*jws, Ed25519Key()).has_value(), "a signed JWS verifies");
  fuzz::Require(!VerifyJWS(*jws, P256Key()).has_value(), "an EdDSA JWS does not verify with an EC key");
  // The remainder keeps the index within the 64 bytes: an input of 70 bytes changes byte 6.
  // Flipping a bit always alters the byte. The parsed signature is changed rather than its text,
  // where the last of 86 characters carries 4 unused bits.
  jws->signature[size % 64] ^= 0x01;
  fuzz::Require(!VerifyJWS(*jws, Ed25519Key()).has_value(), "a changed signature does not verify");
  return 0;
}
