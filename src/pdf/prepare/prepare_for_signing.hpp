#pragma once
// Making a document ready for signatures: the placement of the later signatures is settled once
// and stored with the system's metadata in the document.
//
//  - "manual": each signer brings a position; only the metadata is written, and the archive QR
//    field is drawn at the given place when asked for. The result is the input followed by one
//    incremental update.
//  - "placeholder": the document's empty signature fields, "##SIG" markers and the caller's
//    anchors are found and stored by name; marker texts that ask for it are removed and the
//    empty signature fields are taken out. A document that already carries signatures gets these
//    changes as an incremental update, so its signatures stay valid; any other is rewritten.
//  - any other value: signature pages are appended.

#include <istream>
#include <memory>
#include <sstream>
#include <string_view>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/digest_states.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::prepare {

// Sentinels, compared with errors::Is.
extern const Err PadesSignaturesExist;           // "pades signatures exist"
extern const Err VellumarkMustBeManuallyPlaced;  // "vellumark must be manually placed"

struct PreparedDocument {
  std::istringstream Document;  // the whole output, positioned at its start
  crypt::ClaimEncryptionKeys Keys;
  model::Hashes Hashes;  // the output's whole-document hashes (reader::Hash); empty when not made
  // The SHA-256 and SHA-512 states after the whole output, made with Hashes; null when not made.
  std::shared_ptr<const reader::DigestStates> States;
};

// The least that preparing for signing in the signature placement `placement` changes of a
// certified document, told before the document is looked at: signature pages add pages, a
// Vellumark QR field (`qr_code`) changes a page's content, and anything else at least adds the
// signature field it prepares for (placeholder fields and marker texts the preparation finds in
// the document may change more, which it judges then).
reader::CertifiedChange LeastPreparationChange(std::string_view placement, bool qr_code);

// Fails when a Vellumark QR field placed at `placement` could not be drawn into a page: a position
// or height that is no finite number.
Status CheckQrFieldPlacement(const model::VellumarkQROptions& placement);

// Works on its own copy of `options`; the input is read once, from its start, and never
// changed, except a reader::TakeableDocument, whose bytes are taken over (the output is made in
// them) and given back when the preparation fails.
Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::istream& input, model::DocumentOptions options);

}  // namespace norvanta::pdf::prepare
