/*
 * Shapes the signature dictionary and the hashes of one signature, and reads back signed ranges.
 * Preparation fills the dictionary through setSignatureNameAndReason, setSignatureIdentityProof
 * and InitSignature, feeds the signed bytes to the hasher from NewDigest, and ends with
 * RecordHashes, which leaves the hex results in the handler's Hashes for the signing function.
 * parseByteRange turns the patched /ByteRange into the offsets from which preparation hashes what
 * lies after the input. Validate works the other way, checking a finished value against the bytes
 * it covers.
 */
#include "pdf/signing/signature_handler.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/resources/translations.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::pdf::signing {
namespace {

bool IsNumber(QPDFObjectHandle value) { return value.isInteger() || value.isReal(); }

// Reports the oldest error in OpenSSL's per-thread queue, then empties the queue so that a later
// failure is not described by a leftover entry.
std::string OpenSslError(std::string_view what) {
  std::string text(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

// Empty input gives the two mark bytes alone.
std::string Utf16TextString(std::string_view utf8) {
  std::string out = "\xFE\xFF";
  size_t pos = 0;
  auto put = [&out](char32_t unit) {
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
    out.push_back(static_cast<char>(unit & 0xFF));
  };
  while (pos < utf8.size()) {
    // NextCodePoint moves pos past what it decoded, which is what ends the loop.
    char32_t c = encoding::NextCodePoint(utf8, pos);
    if (c >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, giving
      // 0xD83D and then 0xDE00.
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

void norvantaSignatureHandler::InitSignature(QPDFObjectHandle signature) const {
  signature.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
  signature.replaceKey("/SubFilter", QPDFObjectHandle::newName("/ETSI.CAdES.detached"));
  signature.removeKey("/Reference");
  signature.replaceKey("/Contents",
                       QPDFObjectHandle::newString(std::string(static_cast<size_t>(emptySignatureSize), '\0')));
}

bool norvantaSignatureHandler::IsApplicable(QPDFObjectHandle signature) const {
  QPDFObjectHandle filter = signature.getKey("/Filter");
  QPDFObjectHandle sub_filter = signature.getKey("/SubFilter");
  if (!filter.isName() || !sub_filter.isName()) return false;
  const std::string name = filter.getName();
  return (name == "/Adobe.PPKMS" || name == "/Adobe.PPKLite") && sub_filter.getName() == "/adbe.pkcs7.detached";
}

NorvantaHasher norvantaSignatureHandler::NewDigest() const { return NorvantaHasher(); }

Status norvantaSignatureHandler::Sign(QPDFObjectHandle signature, NorvantaHasher& digest) {
  // Hashing goes first, so a failed digest leaves /Contents as it was.
  NV_TRY(RecordHashes(digest));
  signature.replaceKey("/Contents",
                       QPDFObjectHandle::newString(std::string(static_cast<size_t>(emptySignatureSize), '\0')));
  return {};
}

Status norvantaSignatureHandler::RecordHashes(NorvantaHasher& digest) {
  Result<std::string> sha512 = digest.Sha512Hex();
  if (!sha512) return Fail(sha512.error());
  Result<std::string> sha256 = digest.Sha256Hex();
  if (!sha256) return Fail(sha256.error());
  // Both digests are complete before either is stored, so a failure adds nothing to Hashes.
  // Entries are appended: a second call on the same handler adds another pair.
  Hashes.push_back({std::string(model::kHashSourcePades), std::string(model::kHashAlgorithmSHA512), *sha512});
  Hashes.push_back({std::string(model::kHashSourcePades), std::string(model::kHashAlgorithmSHA256), *sha256});
  return {};
}

Status norvantaSignatureHandler::Validate(QPDFObjectHandle signature, std::string_view content) const {
  QPDFObjectHandle contents = signature.getKey("/Contents");
  if (!contents.isString()) return Fail("signature has no contents");
  const std::string der = contents.getStringValue();
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  // The value is zero-padded; d2i reads the DER structure and ignores what follows it.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())), &CMS_ContentInfo_free);
  if (!cms) return Fail(OpenSslError("parse signature"));
  // The BIO reads content without copying it, so those bytes must outlive the verification.
  std::unique_ptr<BIO, decltype(&BIO_free)> data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())),
                                                 &BIO_free);
  if (!data) return Fail("parse signature: out of memory");
  // The signature is detached, so the signed bytes come in through the BIO. CMS_BINARY keeps their
  // line endings from being translated, which would change the digest. Success shows that the
  // value matches the bytes, not who the signer is: the certificate chain is not checked.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return Fail(OpenSslError("verify signature"));
  }
  return {};
}

Result<std::array<std::int64_t, 4>> parseByteRange(QPDFObjectHandle byte_range) {
  if (!byte_range.isInitialized() || byte_range.isNull()) return Fail("byte range cannot be nil");
  if (!byte_range.isArray() || byte_range.getArrayNItems() != 4) return Fail("invalid byte range length");
  std::array<std::int64_t, 4> raw{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = byte_range.getArrayItem(i);
    if (!IsNumber(item)) return Fail("invalid byte range value");
    raw[static_cast<size_t>(i)] =
        item.isInteger() ? item.getIntValue() : static_cast<std::int64_t>(item.getNumericValue());
  }
  // Lengths become exclusive ends: [0 100 300 50] gives 0, 100, 300, 350, leaving the value in
  // bytes 100 to 299. Order and bounds are not checked here; PrepareInPlace compares them with the
  // document.
  return std::array<std::int64_t, 4>{raw[0], raw[0] + raw[1], raw[2], raw[2] + raw[3]};
}

void setSignatureNameAndReason(QPDFObjectHandle signature, const model::SignatureOptions& options,
                               std::string_view signed_via, std::string_view sealed_via) {
  const std::string& name = options.Name.empty() ? options.Email : options.Name;
  signature.replaceKey("/Name", QPDFObjectHandle::newString(Utf16TextString(name)));
  std::string reason;
  if (!options.Reason.empty()) {
    reason = options.Reason;
  } else if (options.LegalWeight == model::kLegalWeightSeal) {
    reason = sealed_via;
  } else {
    // A username wins over the other identities; the mobile number replaces the e-mail only for
    // kLegalWeightAES without a username.
    std::string_view identity = options.Email;
    if (!options.Username.empty()) {
      identity = options.Username;
    } else if (options.LegalWeight == model::kLegalWeightAES) {
      identity = options.MobileNumber;
    }
    reason = resources::FillPlaceholder(signed_via, identity);
  }
  signature.replaceKey("/Reason", QPDFObjectHandle::newString(Utf16TextString(reason)));
}

void setSignatureIdentityProof(QPDFObjectHandle signature, const model::SignatureOptions& options) {
  if (options.IdentityProof.empty()) return;
  nlohmann::ordered_json proof = {{"identity_proof", options.IdentityProof}};
  // The replace handler substitutes invalid UTF-8 in the proof, where the default would throw.
  signature.replaceKey("/ContactInfo", QPDFObjectHandle::newString(
                                           proof.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace norvanta::pdf::signing
