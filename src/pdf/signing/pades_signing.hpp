#pragma once
// Adding one PAdES signature made elsewhere to a document, as incremental updates: the input's
// bytes stay unchanged at the front of every output.
//
// Preparation reserves a signature field whose appearance is the signer's card and whose value
// is 32767 zero bytes (65536 bytes of hexadecimal text), and returns the prepared document, the
// span of that value and the SHA-512 and SHA-256 hashes of everything else. Finalisation writes
// the signature for those hashes into the span, and optionally the validation material as a
// document security store. AddPDFSignature does both around a signing function.
#include <functional>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/hash.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/model/signature_position.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::signing {

// Validation material, each text standard Base64 (with padding) of DER.
struct SignatureState {
  std::vector<std::string> AllCRLsB64;       // "all_crls_b64"
  std::vector<std::string> AllOCSPsB64;      // "all_ocsps_b64"
  std::vector<std::string> SigningCertsB64;  // "signing_certs_b64"
  std::vector<std::string> OtherCertsB64;    // "other_certs_b64"
};

// What a signing function returns: the DER CMS detached signature (at most 32767 bytes) and
// the validation material, when there is any.
struct SignatureComponents {
  std::string Value;
  std::optional<SignatureState> State;
};

// (SHA-512 hex, SHA-256 hex) -> the signature.
using SignFunction = std::function<Result<SignatureComponents>(const std::string&, const std::string&)>;

struct PreparedSignature {
  std::istringstream Document;         // the prepared document, positioned at its start
  model::SignatureBytesPosition Span;  // the reserved value, brackets included
  model::Hashes Hashes;                // "pades" SHA-512 then SHA-256
};

// Reads the input from its start. Errors of the placement are those of the geometry steps;
// "placeholder name required for SignaturePlacementPlaceholder" and "signature placeholder
// '<name>' not found in document metadata" for placeholders.
Result<PreparedSignature> AddPdfSignaturePrepare(std::istream& input, model::SignatureOptions options,
                                                 const model::SignaturePosition& position);

// Tells, on this machine and before anything is asked of the service, whether
// AddPdfSignaturePrepare would add this signature to the processed document: read whole, its
// certification allowing the new field (or the form's flattening, when `options` ask for it and
// it is the system's first signature), and a place for it in the document (the position's page
// and rectangle, the named placeholder, or a free slot of the signature pages). Fails with the
// error the preparation would give. Nothing is drawn or written; the stream is rewound.
Status CheckSignature(const Context& ctx, std::istream& document, const model::SignatureOptions& options,
                      const model::SignaturePosition& position);
// The same for a signature placed by hand at `position` on a document not yet prepared for it:
// read whole, its certification allowing a new field, and the position's place on its page.
Status CheckManualSignature(const Context& ctx, const syntax::Document& document,
                            const model::SignaturePosition& position);

// Reads the prepared document from its start and writes the signature over the span, which
// must be the 65536 bytes "<", zeros, ">" inside it. "signature is too long" above 32767
// bytes. With a state, AddDss follows.
Result<std::istringstream> AddPdfSignatureFinalize(const Context& ctx, std::istream& prepared,
                                                   const model::SignatureBytesPosition& span,
                                                   const SignatureState* state, std::string_view signature);
// As above, taking the prepared document over (PreparedSignature::Document): the signature is
// written into its bytes where they lie, with no copy of the document.
Result<std::istringstream> AddPdfSignatureFinalize(const Context& ctx, std::istringstream&& prepared,
                                                   const model::SignatureBytesPosition& span,
                                                   const SignatureState* state, std::string_view signature);

Result<std::istringstream> AddPDFSignature(const Context& ctx, std::istream& input, const SignFunction& sign,
                                           const model::SignatureOptions& options,
                                           const model::SignaturePosition& position);

// Adds the certificates, CRLs and OCSP responses to the document security store in a new
// incremental update; entries already in the store are not added again.
Result<std::istringstream> AddDss(const Context& ctx, std::istream& document, const std::vector<std::string>& crls,
                                  const std::vector<std::string>& ocsps, const std::vector<std::string>& signing_certs,
                                  const std::vector<std::string>& other_certs);
// As above, taking the document over: the update is appended to its bytes where they lie.
Result<std::istringstream> AddDss(const Context& ctx, std::istringstream&& document,
                                  const std::vector<std::string>& crls, const std::vector<std::string>& ocsps,
                                  const std::vector<std::string>& signing_certs,
                                  const std::vector<std::string>& other_certs);

}  // namespace norvanta::pdf::signing
