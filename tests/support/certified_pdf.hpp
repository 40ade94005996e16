#pragma once
// A one-page PDF certified the way other tools certify: the catalog's /Perms /DocMDP names the
// signature of an invisible field, whose /Reference holds a DocMDP transform with the permission
// /P, and the signature (a CMS of the test signer) covers the whole file; or the same without
// /Perms, or with /Perms << /DocMDP null >> (which names nothing), certified by the signature's
// /Reference alone, as validators read it too. Written byte by byte, independently of the engine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/classic_pdf.hpp"
#include "support/test_signer.hpp"

namespace norvanta::test_support {

// How a certified document names its certification.
enum class NamedBy {
  kCatalog,           // the catalog's /Perms /DocMDP and the signature's /Reference
  kReferenceOnly,     // the signature's /Reference alone: the catalog has no /Perms
  kNullCatalogEntry,  // the signature's /Reference alone: the catalog's /Perms holds /DocMDP null
};

// The bytes of a signature value kept for the signature (SignatureValue), and the placeholders
// of its byte range and value that SignedInPlace fills in.
inline constexpr std::size_t kSignatureReserve = 8192;
inline constexpr std::string_view kByteRangePlaceholder = "[0 0000000000 0000000000 0000000000]";

// A signature value (/Type /Sig) whose /Reference holds a DocMDP transform with
// `transform_params` as its /TransformParams (e.g. "<< /P 2 /V /1.2 >>"), or none when it is
// empty; its byte range and value are placeholders for SignedInPlace.
inline std::string SignatureValue(const std::string& transform_params = "") {
  return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M (D:20240101000000Z)" +
         (transform_params.empty() ? std::string()
                                   : " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams " +
                                         transform_params + " >>]") +
         " /ByteRange " + std::string(kByteRangePlaceholder) + " /Contents <" +
         std::string(2 * kSignatureReserve, '0') + "> >>";
}

// `pdf`, whose one SignatureValue (written in the file, not in an object stream) is signed by
// `signer` over the whole file but its value, as a signing tool signs it.
inline std::string SignedInPlace(const TestSigner& signer, std::string pdf) {
  const std::string zeros(2 * kSignatureReserve, '0');
  const std::size_t start = pdf.find("/Contents <" + zeros) + 10;
  const std::size_t end = start + zeros.size() + 2;
  const std::string range = fmt::format("[0 {:010} {:010} {:010}]", start, end, pdf.size() - end);
  pdf.replace(pdf.find(kByteRangePlaceholder), range.size(), range);

  const std::string covered = pdf.substr(0, start) + pdf.substr(end);
  std::uint8_t digest[64];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(covered.data(), covered.size(), digest, &size, EVP_sha512(), nullptr), 1);
  auto der = encoding::Base64Decode(signer.SignSha512("0x" + encoding::HexEncode(std::span(digest, size))));
  EXPECT_TRUE(der);
  const std::string hex = encoding::HexEncode(*der);
  EXPECT_LE(hex.size(), zeros.size());
  pdf.replace(start + 1, hex.size(), hex);
  return pdf;
}

// `transform_params` is the DocMDP transform's /TransformParams, e.g. "<< /P 2 /V /1.2 >>".
inline std::string CertifiedPdf(const TestSigner& signer, const std::string& transform_params,
                                NamedBy named_by = NamedBy::kCatalog) {
  return SignedInPlace(
      signer,
      ClassicPdf({
          std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >>") +
              (named_by == NamedBy::kCatalog            ? " /Perms << /DocMDP 5 0 R >>"
               : named_by == NamedBy::kNullCatalogEntry ? " /Perms << /DocMDP null >>"
                                                        : "") +
              " >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources << >> /Annots [4 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Certification) /V 5 0 R /Rect [0 0 0 0] /F 132 /P 3 0 R >>",
          SignatureValue(transform_params),
      }));
}

// Certified with the permission `permission` (1, 2 or 3).
inline std::string CertifiedPdf(const TestSigner& signer, int permission, NamedBy named_by = NamedBy::kCatalog) {
  return CertifiedPdf(signer, fmt::format("<< /Type /TransformParams /P {} /V /1.2 >>", permission), named_by);
}

}  // namespace norvanta::test_support
