#pragma once
// The signature handler of one PAdES signature: it shapes the signature dictionary, hands out
// the digest of the signed byte ranges and records the hashes the service is asked to sign.
// The signature value itself is made elsewhere and written by the finalisation.
#include <array>
#include <cstdint>
#include <string_view>

#include "pdf/model/hash.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/signing/norvanta_hasher.hpp"
#include "platform/result/result.hpp"

class QPDFObjectHandle;

namespace norvanta::pdf::signing {

// Bytes reserved for a signature value: 65536 bytes of hexadecimal text with the brackets.
inline constexpr int kEmptySignatureSize = 0x7fff;
inline constexpr std::int64_t kSignatureSpanSize = 2 * static_cast<std::int64_t>(kEmptySignatureSize) + 2;

struct norvantaSignatureHandler {
  int emptySignatureSize = kEmptySignatureSize;
  model::Hashes Hashes;

  // /Filter Adobe.PPKLite, /SubFilter ETSI.CAdES.detached, no /Reference, and /Contents a
  // string of emptySignatureSize zero bytes.
  void InitSignature(QPDFObjectHandle signature) const;
  // True for /Filter Adobe.PPKMS or Adobe.PPKLite with /SubFilter adbe.pkcs7.detached.
  bool IsApplicable(QPDFObjectHandle signature) const;
  NorvantaHasher NewDigest() const;
  // Records the "pades" SHA-512 and SHA-256 results of the digest, then resets /Contents to
  // zero bytes.
  Status Sign(QPDFObjectHandle signature, NorvantaHasher& digest);
  // Sign without the signature dictionary: for a document already written out.
  Status RecordHashes(NorvantaHasher& digest);
  // Verifies the CMS signed data in /Contents (its bytes up to the end of the DER structure)
  // over `content`, the signed bytes, for every signer; no trust store is consulted.
  Status Validate(QPDFObjectHandle signature, std::string_view content) const;
};

// [offset1, offset1 + length1, offset2, offset2 + length2] of a /ByteRange array. Errors: "byte
// range cannot be nil", "invalid byte range length", "invalid byte range value".
Result<std::array<std::int64_t, 4>> parseByteRange(QPDFObjectHandle byte_range);

// /Name: the signer's name, else e-mail. /Reason: the given reason, else the "signed via" text
// of the locale with the signer's identity, or the "sealed via" text for a seal. Both are
// UTF-16BE text strings.
void setSignatureNameAndReason(QPDFObjectHandle signature, const model::SignatureOptions& options,
                               std::string_view signed_via, std::string_view sealed_via);
// /ContactInfo {"identity_proof":"<proof>"} with the proof JSON-escaped; nothing without one.
void setSignatureIdentityProof(QPDFObjectHandle signature, const model::SignatureOptions& options);

// A PDF text string of UTF-8 text: UTF-16BE with the byte-order mark FE FF.
std::string Utf16TextString(std::string_view utf8);

}  // namespace norvanta::pdf::signing
