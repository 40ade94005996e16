#pragma once
// The options of preparing a document, filled by the command line and the Local API server.
#include <string>
#include <string_view>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/signature_anchor.hpp"
#include "platform/json/list.hpp"
#include "platform/language/tag.hpp"

namespace norvanta::pdf::processor {

// The document's scope, set by the operations layer; the processor does not read it.
using Scope = std::string;
inline constexpr std::string_view kScopeRegister = "register";
inline constexpr std::string_view kScopeSign = "sign";
inline constexpr std::string_view kScopeAttachment = "attachment";

struct PrepareParams {
  language::Tag Lang;  // language of the texts drawn into the document
  processor::Scope Scope = std::string(kScopeRegister);
  bool DigitalArchive = false;                 // archive copy linked by the QR code
  model::VellumarkQROptions VellumarkOptions;  // the QR field when signatures are not on added pages
  bool PdfA = false;                           // convert the result to PDF/A
  bool UseGS = false;                          // convert with Ghostscript instead of the library
  bool SignaturePage = false;                  // signatures on appended signature pages
  std::string EncryptionHexKey;                // the 32-byte document key, 64 hex characters
  crypt::PasswordEncryptionAlgorithm PasswordEncryptionAlgorithm;
  bool Upload = false;       // store the document in the digital archive
  bool Placeholder = false;  // signatures at placeholders found in the document
  bool Form = false;         // the document is a form to be filled
  json::List<model::SignatureAnchor> SignatureAnchors;
};

}  // namespace norvanta::pdf::processor
