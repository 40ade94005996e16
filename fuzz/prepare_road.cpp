// The whole preparation road on outside documents: marker search and replace, field removal,
// annotation copy, signature pages, the QR field, as the document options ask. A prepared
// document reads back, and the hashes made with it are those of its bytes.
//
// Input: document options JSON, a newline, the document.
#include <openssl/evp.h>

#include <sstream>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/json_codec.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/encoding/hex.hpp"

namespace {

std::string Hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
  return "0x" + norvanta::encoding::HexEncode(std::span<const std::uint8_t>(out, size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 2);
  auto options = pdf::model::Unmarshal<pdf::model::DocumentOptions>(fields[0]);
  if (!options) return 0;
  std::istringstream input{std::string(fields[1])};
  auto prepared = pdf::prepare::PrepareForSigning(Context(), input, *options);
  if (!prepared) return 0;
  const std::string out = prepared->Document.str();
  const auto judging = fuzz::InputMemory::Judging();
  auto reopened = pdf::syntax::Document::Open(Context(), out);
  fuzz::Require(static_cast<bool>(reopened), "a prepared document opens",
                reopened ? std::string() : reopened.error().Text());
  for (const auto& hash : prepared->Hashes) {
    if (hash.Algorithm == pdf::model::kHashAlgorithmSHA512 && hash.Value.starts_with("0x")) {
      fuzz::Require(hash.Value == Hex(EVP_sha512(), out), "the SHA-512 made with the output is its own", hash.Value);
    }
  }
  return 0;
}
