#pragma once
// Signing a set of PDF documents with PAdES signatures that the service makes: every document
// is prepared by the engine, the hashes of all of them go to the service in one sign request,
// and each document is finalised with its own signature value. A complete set of signatures
// the service already holds for the documents is reused instead of asking again.
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/model/pdf_metadata.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/model/signature_position.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "platform/context/context.hpp"
#include "platform/docapi/client.hpp"
#include "platform/result/result.hpp"

namespace norvanta::archive::client {

// One document to sign. The caller fills it; signing completes it.
struct AddSignatureDocument {
  std::string ID;                               // the file identifier at the service
  std::string DocumentID;                       // the service's document identifier
  std::optional<bool> Vellumark;                // whether the document carries the QR code
  std::string FileName;                         // sent as "name"
  std::string URL;                              // the archive link; sent when not empty
  std::shared_ptr<std::istream> Content;        // the PDF to sign
  std::shared_ptr<std::istream> SignedContent;  // set once the document is signed
  pdf::model::PdfMetadata metadata;             // read from Content unless the caller gives it
                                                // (with its hashes); gains the PAdES hashes
  std::optional<std::int64_t> CollectionID;     // sent when set
  pdf::model::SignaturePosition SignaturePosition;
};

// The seam to the PDF engine.
class addSignaturePdfProcessor {
 public:
  virtual ~addSignaturePdfProcessor() = default;
  virtual Result<std::istringstream> AddSignature(const Context& ctx, std::istream& input,
                                                  const pdf::signing::SignFunction& sign,
                                                  const pdf::model::SignatureOptions& options,
                                                  const pdf::model::SignaturePosition& position) const = 0;
  virtual Result<pdf::model::PdfMetadata> GetMetadata(const Context& ctx, std::istream& document) const = 0;
};

// The engine's signing and the reader's system metadata.
class defaultAddSignaturePdfProcessor final : public addSignaturePdfProcessor {
 public:
  Result<std::istringstream> AddSignature(const Context& ctx, std::istream& input,
                                          const pdf::signing::SignFunction& sign,
                                          const pdf::model::SignatureOptions& options,
                                          const pdf::model::SignaturePosition& position) const override;
  Result<pdf::model::PdfMetadata> GetMetadata(const Context& ctx, std::istream& document) const override;
};

// Signs every document; on success the records (updated in place) all have SignedContent.
// `processor` null: the default one. The options' SignedAt is set to the signing time used.
Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, const docapi::Client& api_client,
                                                        const addSignaturePdfProcessor* processor,
                                                        std::vector<AddSignatureDocument>& documents,
                                                        std::string_view signer_token,
                                                        pdf::model::SignatureOptions& options,
                                                        const docapi::FileStatusHandler& status_handler);

// Signs one document through the processor; the result is the record with SignedContent set.
Result<AddSignatureDocument> AddSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                          const pdf::signing::SignFunction& sign, AddSignatureDocument document,
                                          const pdf::model::SignatureOptions& options);

// "qes", "ses", "aes", "pes" and "seal" unchanged; "" and "standard" give "ses"; anything
// else fails with "invalid_legal_weight".
Result<std::string> validateLegalWeight(const Context& ctx, std::string_view legal_weight);

}  // namespace norvanta::archive::client
