/*
 * Checks that each signed event carries a certificate chain ending at the given roots and a
 * signature made with the leaf's key. verifyEventsAuthenticity builds one root pool and hands it
 * to verifyEventCaChain for each event, which parses the signature as a JWS, collects its
 * certificates, lets VerifyLeaf check the path, and only then checks the signature itself. The
 * partner intermediate is parsed once per process and shared from there. OpenSSL reports failures
 * through a per-thread error queue, so failing paths empty it to keep an old reason out of a later
 * message.
 */
#include "operations/erx/event_certificates.hpp"

#include <fmt/core.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "operations/erx/jws.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"

namespace norvanta::operations::erx {

// The PEM text of the build setting; empty when the build sets none (generated source).
extern const char kPartnerIntermediatePEM[];

namespace {

// The OpenSSL error queue's newest reason, or `fallback`; the queue is emptied.
std::string OpenSSLReason(std::string_view fallback) {
  // A code may have no registered reason text, so the fallback covers that case as well as an
  // empty queue.
  unsigned long code = ERR_peek_last_error();
  std::string reason =
      code != 0 && ERR_reason_error_string(code) != nullptr ? ERR_reason_error_string(code) : std::string(fallback);
  ERR_clear_error();
  return reason;
}

// The subject in RFC 2253 form, which prints the last component first: O=Org followed by CN=Sub CA
// becomes "CN=Sub CA,O=Org". Empty when printing fails.
std::string DistinguishedName(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  // The buffer belongs to the BIO, so the text is copied before the BIO is freed on return.
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// A borrowed view, valid only while the certificate lives. A missing extension gives an empty
// view.
std::span<const std::uint8_t> OctetBytes(const ASN1_OCTET_STRING* octets) {
  if (octets == nullptr) return {};
  return {ASN1_STRING_get0_data(octets), static_cast<std::size_t>(ASN1_STRING_length(octets))};
}

// The four-iterator form compares lengths too, so a shorter `b` is unequal rather than read past
// its end.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The serial number's magnitude, big-endian without leading zeros: 4660 is 0x1234 and gives the
// bytes 12 34, logged as "12:34". Zero has no bytes.
std::vector<std::uint8_t> SerialBytes(X509* certificate) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr),
                                                 BN_free);
  if (!bn) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

// Every certificate of the chain allows server authentication: it has no extended key usage,
// or lists server authentication or any usage.
Status CheckServerAuthUsage(STACK_OF(X509) * chain) {
  // This is the chain OpenSSL built, so the leaf, the intermediates used and the anchor at the end
  // are all held to the rule, while unused x5c entries are not.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* certificate = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) == 0) continue;
    if ((X509_get_extended_key_usage(certificate) & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0) continue;
    return Fail("x509: certificate specifies an incompatible key usage");
  }
  return {};
}

// `intermediates` are only candidates for building the path; trust comes from `roots` alone.
Status VerifyLeaf(const RootPool& roots, X509* leaf, STACK_OF(X509) * intermediates, const json::Time& at) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), roots.get(), leaf, intermediates) != 1) {
    return Fail(OpenSSLReason("unable to start certificate verification"));
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The roots are the only trust anchors, whether they are self-signed or not.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // Validity is judged at the event's time, so a log stays verifiable after its certificates
  // expire: with a one-year leaf, an event from month six still passes three years later. A zero
  // time leaves OpenSSL's default, the current time.
  if (!at.IsZero()) {
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at.UnixSeconds()));
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_USE_CHECK_TIME);
  }
  if (X509_verify_cert(ctx.get()) != 1) {
    // The reason is kept in the context, not in the error queue, which is just emptied here.
    std::string reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    return Fail("x509: " + reason);
  }
  // The chain is owned by the context, so it must be examined before the context goes out of
  // scope.
  return CheckServerAuthUsage(X509_STORE_CTX_get0_chain(ctx.get()));
}

// At most one member is set; both are empty when no certificate is built in.
struct ParsedIntermediate {
  Certificate certificate;
  Err error;
};

// The function-local static makes the first call parse, even with concurrent callers, and keeps a
// failure just as it keeps a certificate.
const ParsedIntermediate& PartnerIntermediateOnce() {
  static const ParsedIntermediate parsed = [] {
    ParsedIntermediate out;
    std::string_view pem(kPartnerIntermediatePEM);
    // A blank setting means "none" and is no error, so a build without the certificate still
    // starts.
    if (pem.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
    auto certificate = getReplacementIntermediate(pem);
    if (certificate) {
      out.certificate = std::move(*certificate);
    } else {
      out.error = Err::Wrap("built-in partner intermediate certificate", certificate.error());
    }
    return out;
  }();
  return parsed;
}

}  // namespace

Result<Certificate> parseX509Certificate(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || pem.size() > INT32_MAX || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    // Reaching the end of the text without a block leaves an error in the queue.
    ERR_clear_error();
    return Fail("no certificate PEM block in input");
  }
  // PEM_read_bio allocates all three buffers for the caller, so the DER bytes are copied out
  // before they are released.
  std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return ParseDERCertificate(der);
}

Result<Certificate> ParseDERCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  // d2i_X509 moves `p` past the bytes it consumed, which is what the comparison with `end` relies
  // on. The size limit keeps the cast intact where long has 32 bits.
  X509* raw = der.size() > INT32_MAX ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return Fail("x509: " + OpenSSLReason("malformed certificate"));
  // Takes ownership before the remaining checks, so their early returns free the certificate.
  Certificate certificate(raw, X509_free);
  if (p != end) return Fail("x509: trailing data");
  // Caches the extensions (and refuses malformed ones) before the certificate is shared.
  if (X509_check_purpose(raw, -1, 0) != 1 || (X509_get_extension_flags(raw) & EXFLAG_INVALID) != 0) {
    ERR_clear_error();
    return Fail("x509: malformed certificate extensions");
  }
  return certificate;
}

Result<Certificate> getReplacementIntermediate(std::string_view pem) { return parseX509Certificate(pem); }

Status LoadPartnerIntermediate() {
  const auto& parsed = PartnerIntermediateOnce();
  if (parsed.error) return Fail(parsed.error);
  return {};
}

// Points into the process-wide static, so the caller neither owns it nor has to keep it alive.
const Certificate* BuiltInPartnerIntermediate() {
  const auto& parsed = PartnerIntermediateOnce();
  return parsed.certificate ? &parsed.certificate : nullptr;
}

// Serial number and validity dates take no part, so a reissue of the same authority with unchanged
// identifiers still matches.
bool matchesIntermediateReplacementTarget(X509* certificate, X509* replacement) {
  if (certificate == nullptr || replacement == nullptr) return false;
  return DistinguishedName(certificate) == DistinguishedName(replacement) &&
         SameBytes(OctetBytes(X509_get0_authority_key_id(certificate)),
                   OctetBytes(X509_get0_authority_key_id(replacement))) &&
         SameBytes(OctetBytes(X509_get0_subject_key_id(certificate)),
                   OctetBytes(X509_get0_subject_key_id(replacement)));
}

std::string toFormattedHex(std::span<const std::uint8_t> bytes, std::string_view separator) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

RootPool NewRootPool(const Context& ctx, const std::vector<Certificate>& roots) {
  RootPool pool(X509_STORE_new(), X509_STORE_free);
  for (const Certificate& root : roots) {
    logs::Info(ctx, "Adding certificate to in-memory root certificates pool",
               {{"serial_number", toFormattedHex(SerialBytes(root.get()), ":")},
                {"authority", toFormattedHex(OctetBytes(X509_get0_authority_key_id(root.get())), ":")},
                {"subject_key_id", toFormattedHex(OctetBytes(X509_get0_subject_key_id(root.get())), ":")}});
    // The store takes its own reference, so the pool does not depend on the lifetime of `roots`.
    if (pool) X509_STORE_add_cert(pool.get(), root.get());
  }
  ERR_clear_error();
  return pool;
}

Status verifyEventCaChain(const RootPool& roots, const Event& event, const Certificate* replacement) {
  // Having just one of the two is not enough to pass: a parent hash with an empty signature goes
  // on to ParseCompactJWS and fails there.
  if (event.ParentHash.empty() && event.Signature.empty()) return {};
  auto jws = ParseCompactJWS(event.Signature);
  if (!jws) return Fail(Err::Wrap("could not parse event signature", jws.error()));
  if (jws->signature.empty()) {
    return Fail(fmt::format("the signature for event with id {} is unsigned", logs::Quote(event.ID)));
  }
  if (jws->x5c.empty()) {
    return Fail(fmt::format("the signature for event with id {} carries no certificate chain", logs::Quote(event.ID)));
  }
  // Keeps the order of x5c, which lists the signing certificate first; chain.front() is used as
  // the leaf below.
  std::vector<Certificate> chain;
  for (const std::string& entry : jws->x5c) {
    // RFC 7515 has x5c entries in standard Base64, unlike the Base64url of the JWS parts, so
    // kRawURLEncoding is not passed here.
    auto der = encoding::Base64Decode(entry);
    if (!der) return Fail(Err::Wrap("could not base64-decode certificate", der.error()));
    auto certificate = ParseDERCertificate(std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
    if (!certificate) return Fail(Err::Wrap("could not parse certificate", certificate.error()));
    if (replacement != nullptr && matchesIntermediateReplacementTarget(certificate->get(), replacement->get())) {
      chain.push_back(*replacement);
    } else {
      chain.push_back(std::move(*certificate));
    }
  }
  // Frees the stack but not its certificates, which `chain` owns; freeing them here as well would
  // release them twice.
  struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
  };
  std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
  for (const Certificate& certificate : chain) sk_X509_push(intermediates.get(), certificate.get());
  if (auto verified = VerifyLeaf(roots, chain.front().get(), intermediates.get(), event.Timestamp); !verified) {
    return Fail(Err::Wrap("could not verify certificate", verified.error()));
  }
  // The key comes from the leaf that has just been verified; without that step a valid signature
  // would only show that some key made it.
  if (auto signed_ok = VerifyJWS(*jws, X509_get0_pubkey(chain.front().get())); !signed_ok) {
    ERR_clear_error();
    return Fail(
        Err::Wrap(fmt::format("invalid signature of event with id {}", logs::Quote(event.ID)), signed_ok.error()));
  }
  return {};
}

Status verifyEventsAuthenticity(const Context& ctx, const std::vector<Certificate>& roots,
                                std::span<const Event> events, const Certificate* replacement) {
  RootPool pool = NewRootPool(ctx, roots);
  if (!pool) return Fail("unable to make the root certificates pool");
  // Stops at the first event that fails and returns its error.
  for (const Event& event : events) NV_TRY(verifyEventCaChain(pool, event, replacement));
  return {};
}

}  // namespace norvanta::operations::erx
