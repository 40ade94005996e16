#pragma once
// Certificates of the event signatures: parsing, the built-in partner intermediate certificate
// authority, and the check of one event's certificate chain against the event-signing roots at
// the event's time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "operations/erx/event.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations::erx {

using Certificate = std::shared_ptr<X509>;
// A pool of trust anchors: every certificate in it ends a chain.
using RootPool = std::shared_ptr<X509_STORE>;

// The first PEM block of the text, parsed as a DER X.509 certificate; without a PEM block it
// fails with "no certificate PEM block in input".
Result<Certificate> parseX509Certificate(std::string_view pem);
// One DER certificate, all bytes of it.
Result<Certificate> ParseDERCertificate(std::string_view der);

// The partner network's intermediate certificate authority built into the program (a build
// setting; none when the build sets none). Parsed on first use and shared read-only; start-up
// calls LoadPartnerIntermediate so that a setting that does not parse stops the program.
Status LoadPartnerIntermediate();
// The parsed certificate, or null when none is built in or it does not parse.
const Certificate* BuiltInPartnerIntermediate();
// Parses a PEM text as the built-in certificate would be.
Result<Certificate> getReplacementIntermediate(std::string_view pem);

// True when the certificate has the replacement's subject (as a distinguished-name string), its
// authority key identifier and its subject key identifier.
bool matchesIntermediateReplacementTarget(X509* certificate, X509* replacement);

// Lower-case hex of the bytes in pairs joined by the separator ("0a:1b:2c").
std::string toFormattedHex(std::span<const std::uint8_t> bytes, std::string_view separator);

// A pool of the roots; each is logged ("Adding certificate to in-memory root certificates
// pool") with its serial number, authority and subject key identifiers.
RootPool NewRootPool(const Context& ctx, const std::vector<Certificate>& roots);

// Checks one event: an event with neither a parent hash nor a signature passes; otherwise its
// signature must parse as a compact JWS, carry an "x5c" chain whose leaf verifies against the
// roots at the event's time (entries matching the replacement are replaced by it), and verify
// with the leaf's key.
Status verifyEventCaChain(const RootPool& roots, const Event& event, const Certificate* replacement);

// NewRootPool of the roots, then verifyEventCaChain for each event in order.
Status verifyEventsAuthenticity(const Context& ctx, const std::vector<Certificate>& roots,
                                std::span<const Event> events, const Certificate* replacement);

}  // namespace norvanta::operations::erx
