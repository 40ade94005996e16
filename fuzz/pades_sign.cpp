// PAdES signing of outside documents: the signer's options (card text, brand overrides,
// signature image), the signature's position, and the document. The digests handed to the
// signer must be SHA-512 and SHA-256 of the bytes the written /ByteRange names; a signature
// with validation material adds a security store (over the document's own, when it has one).
//
// Input: options JSON, a newline, position JSON, a newline, the document.
#include <openssl/evp.h>

#include <sstream>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/model/signature_position.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "platform/encoding/hex.hpp"

namespace {

std::string Digest(const EVP_MD* md, std::string_view first, std::string_view second) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, first.data(), first.size());
  EVP_DigestUpdate(ctx, second.data(), second.size());
  EVP_DigestFinal_ex(ctx, out, &size);
  EVP_MD_CTX_free(ctx);
  return norvanta::encoding::HexEncode(std::span<const std::uint8_t>(out, size));
}

// The four numbers of the last /ByteRange of the file; false when there is none to read.
bool LastByteRange(const std::string& pdf, long long range[4]) {
  const std::size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) return false;
  std::istringstream in(pdf.substr(at + 10, 120));
  char bracket = 0;
  in >> bracket;
  if (bracket != '[') return false;
  for (int i = 0; i < 4; ++i) {
    if (!(in >> range[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  pdf::model::SignatureOptions options;
  pdf::model::SignaturePosition position;
  auto options_json = nlohmann::ordered_json::parse(fields[0], nullptr, false);
  auto position_json = nlohmann::ordered_json::parse(fields[1], nullptr, false);
  if (options_json.is_discarded() || !pdf::model::FromJson(options_json, options)) return 0;
  if (position_json.is_discarded() || !pdf::model::FromJson(position_json, position)) return 0;
  options.SignatureImage.clear();  // an address would be fetched; data images stay in play
  if (!fields[0].empty() && fields[0].back() == ' ') options.SignatureImage = "iVBORw0KGgo=";

  std::istringstream input{std::string(fields[2])};
  std::string sha512, sha256;
  const bool with_state = !fields[1].empty() && fields[1].back() == ' ';
  auto sign = [&](const std::string& a, const std::string& b) -> Result<pdf::signing::SignatureComponents> {
    sha512 = a;
    sha256 = b;
    pdf::signing::SignatureComponents components{std::string("\x30\x03\x02\x01\x00", 5), std::nullopt};
    if (with_state) components.State = pdf::signing::SignatureState{{"MAA="}, {"MAA="}, {"MAA="}, {}};
    return components;
  };
  auto signed_document = pdf::signing::AddPDFSignature(Context(), input, sign, options, position);
  if (!signed_document) return 0;
  const std::string out = signed_document->str();
  fuzz::Require(!sha512.empty(), "a signed document was signed");
  // The signature's own update comes before a security store; the first /ByteRange after the
  // input is the new signature's.
  const std::string signed_part = with_state ? out.substr(0, out.rfind("/DSS")) : out;
  long long range[4];
  fuzz::Require(LastByteRange(signed_part, range), "the signature has a byte range");
  fuzz::Require(range[0] == 0 && range[1] >= 0 && range[2] > range[1] && range[3] >= 0 &&
                    range[2] + range[3] <= static_cast<long long>(out.size()),
                "the byte range lies in the document");
  const std::string_view whole(out);
  const auto first = whole.substr(0, static_cast<std::size_t>(range[1]));
  const auto second = whole.substr(static_cast<std::size_t>(range[2]), static_cast<std::size_t>(range[3]));
  fuzz::Require(Digest(EVP_sha512(), first, second) == sha512, "SHA-512 handed to the signer is the byte range's");
  fuzz::Require(Digest(EVP_sha256(), first, second) == sha256, "SHA-256 handed to the signer is the byte range's");
  return 0;
}
