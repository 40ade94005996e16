#pragma once
// The local PDF processor: the one door through which the operations layer reaches the PDF
// engine. Every operation reads its input stream and hands back a fresh in-memory stream
// positioned at its start; the input is never written to. The processor keeps no state, so one
// instance can serve concurrent requests.
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/crypt/key_protection.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/hash.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "pdf/model/signature_position.hpp"
#include "pdf/processor/prepare_params.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "platform/api/account.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::processor {

using Stream = std::unique_ptr<std::istream>;

class Processor {
 public:
  virtual ~Processor() = default;

  virtual Result<Stream> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                     std::string_view document_key) const = 0;
  virtual Result<Stream> Decrypt(const Context& ctx, std::istream& stored_file, std::string_view key,
                                 std::string_view password,
                                 const crypt::PasswordEncryptionAlgorithm& algorithm) const = 0;
  virtual Result<Stream> Encrypt(const Context& ctx, std::istream& document, std::string_view document_key) const = 0;
  // The system's metadata and the whole-document hashes; the input is rewound after success.
  virtual Result<model::PdfMetadata> GetMetadata(const Context& ctx, std::istream& document) const = 0;
  virtual Result<model::Hashes> Hash(const Context& ctx, std::istream& data) const = 0;
  virtual Result<Stream> PrepareForPAdES(const Context& ctx, const api::User& account, std::istream& document,
                                         std::string_view archive_link, const PrepareParams& params) const = 0;
  // `watermark_template` may be null; then the QR switch is not used.
  virtual Result<Stream> Process(const Context& ctx, std::istream& document, std::istream* watermark_template,
                                 const std::map<std::string, std::string>& replacements, std::string_view archive_link,
                                 bool add_qr_code, bool pdfa, std::string_view document_key,
                                 bool use_ghostscript) const = 0;
  // Whether this system processed or prepared the document (it carries a salt).
  virtual Result<bool> WasProcessed(const Context& ctx, std::istream& document) const = 0;
};

class defaultProcessor final : public Processor {
 public:
  Result<Stream> AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                             std::string_view document_key) const override;
  Result<Stream> Decrypt(const Context& ctx, std::istream& stored_file, std::string_view key, std::string_view password,
                         const crypt::PasswordEncryptionAlgorithm& algorithm) const override;
  Result<Stream> Encrypt(const Context& ctx, std::istream& document, std::string_view document_key) const override;
  Result<model::PdfMetadata> GetMetadata(const Context& ctx, std::istream& document) const override;
  Result<model::Hashes> Hash(const Context& ctx, std::istream& data) const override;
  Result<Stream> PrepareForPAdES(const Context& ctx, const api::User& account, std::istream& document,
                                 std::string_view archive_link, const PrepareParams& params) const override;
  Result<Stream> Process(const Context& ctx, std::istream& document, std::istream* watermark_template,
                         const std::map<std::string, std::string>& replacements, std::string_view archive_link,
                         bool add_qr_code, bool pdfa, std::string_view document_key,
                         bool use_ghostscript) const override;
  Result<bool> WasProcessed(const Context& ctx, std::istream& document) const override;

  // PDF/A: with Ghostscript (PDF/A-2, structured errors) or with the engine's own PDF/A-3B
  // profile.
  Result<Stream> ConvertToPDFA(const Context& ctx, std::istream& document, bool use_ghostscript) const;
};

Result<std::unique_ptr<Processor>> NewProcessor();

// Where signatures go and where the QR field goes (absent on added signature pages).
struct PlacementChoice {
  model::SignaturePlacement Placement;
  std::shared_ptr<model::VellumarkQROptions> QrCodePlacement;
};
PlacementChoice ChooseSignaturePlacement(const Context& ctx, const PrepareParams& params);
// The placement alone: "additional_page" when a signature page is asked for, else "placeholder"
// with a placeholder or signature anchors, else "manual".
std::string_view SignaturePlacementOf(const PrepareParams& params);

// Tells what a preparation of `document` with `params` is refused for before the account that
// chooses its road is known. Every road writes the document (anew with the system's metadata, or,
// for an account that signs PAdES when `may_sign`, prepared for signing in the placement the
// parameters choose), so it must be read whole and its certification must allow the least change
// of those roads; on the road for signing by hand, a signature at `position` (when it names a page
// of the document) and the Vellumark QR field must have their place. Fails with the error the
// preparation or signing would give.
Status CheckPreparation(const Context& ctx, const reader::OpenedPdf& document, const PrepareParams& params,
                        const model::SignaturePosition* position, bool may_sign);

// The most a preparation of `document` (opened in place from `input`) holds beyond what is held as
// it starts, on the road that holds least of those the account may choose (the road for signing
// only when `may_sign`): written anew, the output's room (writer::RewriteOutputRoom) and what qpdf's
// writer holds of its largest stream beyond it (syntax::WriteWhole); prepared for signing, the document read
// whole with room for its update (reader::WholeReadRoom), and a rewrite's as well in the placeholder
// placement. Weighed against the memory account before the service is asked anything, so that a
// document its roads cannot hold is refused before anything is spent.
Result<std::uint64_t> LeastPreparationMemory(const reader::OpenedPdf& document, std::istream& input,
                                             const PrepareParams& params, bool may_sign);

// The options a preparation for signing stores in the document.
model::DocumentOptions PrepareDocumentOptions(const Context& ctx, const api::User& account,
                                              std::string_view archive_link, const PrepareParams& params);

// The message of WasProcessed for input that is not a PDF.
using reader::kNotAPdfMessage;

}  // namespace norvanta::pdf::processor
