#pragma once
// What an operation tells of a document on this machine before it asks the service anything but
// its configuration: a run that its document refuses is refused before the account is read, so
// that it spends and changes nothing at the service. What depends on the account (whether it
// signs PAdES, its signature settings) is judged once it is read, still before anything is spent.
#include <istream>

#include "pdf/model/signature_position.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// How the operation takes the document.
struct DocumentRun {
  // The preparation of a document the system has not processed yet; its scope "sign" lets an
  // account that signs PAdES prepare it for signing, any other scope writes it anew.
  const pdf::processor::PrepareParams* prepare = nullptr;
  // Where a signature placed by hand goes; null when none is given.
  const pdf::model::SignaturePosition* position = nullptr;
  // Register and the signature requests: a processed document is taken as it is (registered,
  // signed or archived, which is judged once the account is known); an unprocessed one is
  // prepared, or refused with `no_prepare`. Otherwise (Prepare) every document is prepared.
  bool processed_as_is = false;
  bool no_prepare = false;
};

// Fails, with the error the operation would give later, when the document is refused on every
// road it may take: not read whole, its certification allowing none of their changes, a position
// or QR field placement that has no place on it, more memory than the command or request has on
// the road that holds least (the account is then refused), or (taken as it is when processed, with
// `no_prepare`) not processed.
// A document that is no readable PDF is left to the steps that read it, which say why. The
// stream is rewound.
Status CheckDocumentBeforeService(const Context& ctx, std::istream& document, const DocumentRun& run);

}  // namespace norvanta::operations
