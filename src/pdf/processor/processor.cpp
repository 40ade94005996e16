/*
 * Connects callers to the PDF engines: methods that produce a document return it as a stream the
 * caller owns, with its hashes attached when the engine made them. The free functions turn
 * PrepareParams into a signature placement and engine options, and judge beforehand whether a
 * document permits the preparation and how much memory it needs at least. PrepareForPAdES and
 * Process can end with a conversion to PDF/A, which makes new bytes, so the earlier hashes are
 * dropped there.
 */
#include "pdf/processor/processor.hpp"

#include <algorithm>
#include <exception>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "pdf/crypt/archive_cipher.hpp"
#include "pdf/pdfa/ghostscript.hpp"
#include "pdf/pdfa/library_conversion.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/prepare/watermark.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/signing/pades_signing.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/full_rewrite.hpp"
#include "pdf/writer/processed_document.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::processor {

namespace {

Stream FromBytes(std::string bytes) { return std::make_unique<std::istringstream>(std::move(bytes)); }

// An engine's output as a stream; with its hashes, when they were made while it was written,
// so that reading its metadata does not hash it again.
Stream FromOutput(std::istringstream&& document, model::Hashes&& hashes,
                  std::shared_ptr<const reader::DigestStates> states = nullptr) {
  std::string bytes = std::move(document).str();
  // Without hashes the states are dropped as well, and a later reader that needs a hash has to
  // make it from the bytes.
  if (hashes.empty()) return FromBytes(std::move(bytes));
  return std::make_unique<reader::HashedDocument>(std::move(bytes), std::move(hashes), std::move(states));
}

}  // namespace

Result<std::unique_ptr<Processor>> NewProcessor() {
  return std::unique_ptr<Processor>(std::make_unique<defaultProcessor>());
}

// Signature pages win over placeholders, and anchors select placeholders even with the Placeholder
// flag off. ChooseSignaturePlacement repeats these tests; both must change together, or
// CheckPreparation would judge another placement than the one PrepareDocumentOptions passes on.
std::string_view SignaturePlacementOf(const PrepareParams& params) {
  if (params.SignaturePage) return model::kSignaturePlacementAdditionalPage;
  if (params.Placeholder || !params.SignatureAnchors.empty()) return model::kSignaturePlacementPlaceholder;
  return model::kSignaturePlacementManual;
}

Status CheckPreparation(const Context& ctx, const reader::OpenedPdf& document, const PrepareParams& params,
                        const model::SignaturePosition* position, bool may_sign) {
  // Without signing, only a rewrite is asked about; placement, QR field and position are not
  // looked at.
  if (!may_sign) return reader::CheckCertificationAllows(document.Document, reader::CertifiedChange::kRewrite);
  const std::string_view placement = SignaturePlacementOf(params);
  // The road for signing is the least change of the two: writing anew changes everything.
  NV_TRY(reader::CheckCertificationAllows(document.Document,
                                          prepare::LeastPreparationChange(placement, params.DigitalArchive)));
  if (placement != model::kSignaturePlacementManual) return {};
  if (params.DigitalArchive) NV_TRY(prepare::CheckQrFieldPlacement(params.VellumarkOptions));
  // No position, or a page number below 1, ends the check as a success. This also keeps the cast
  // below from turning a negative number into a huge one.
  if (position == nullptr || position->PageNo < 1) return {};
  try {
    // Page numbers start at 1: with 3 pages, PageNo 3 goes on to the signature check, while 4
    // returns success without it.
    if (static_cast<std::size_t>(position->PageNo) > document.Document.Qpdf().getAllPages().size()) return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return signing::CheckManualSignature(ctx, document.Document, *position);
}

Result<std::uint64_t> LeastPreparationMemory(const reader::OpenedPdf& document, std::istream& input,
                                             const PrepareParams& params, bool may_sign) {
  std::uint64_t rewrite = writer::RewriteOutputRoom(document.Document.ParsedSize());
  try {
    // Adds the largest stream once less than kWriterCopies: if that constant were 3 and the stream
    // 10 MB, this would add 20 MB.
    rewrite += (syntax::kWriterCopies - 1) * syntax::LargestStream(document.Document);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (!may_sign) return rewrite;
  std::uint64_t for_signing = reader::WholeReadRoom(input);
  // The placeholder way counts a rewrite on top of the read, so it cannot be the cheaper one. With
  // rewrite 50 and a read of 20, manual gives min(50, 20) = 20 and placeholder min(50, 70) = 50.
  if (SignaturePlacementOf(params) == model::kSignaturePlacementPlaceholder) for_signing += rewrite;
  return std::min(rewrite, for_signing);
}

PlacementChoice ChooseSignaturePlacement(const Context& ctx, const PrepareParams& params) {
  if (params.SignaturePage) return {std::string(model::kSignaturePlacementAdditionalPage), nullptr};
  // A copy of its own, so the choice does not depend on the lifetime of params. It is filled even
  // when no QR code is wanted; AddQrCode tells that.
  auto qr = std::make_shared<model::VellumarkQROptions>(params.VellumarkOptions);
  if (params.Placeholder || !params.SignatureAnchors.empty()) {
    logs::Debug(ctx, "Set signature placement to placeholder",
                {{"signaturePlacement", std::string(model::kSignaturePlacementPlaceholder)},
                 logs::Bool("placeholder", params.Placeholder),
                 logs::Int("signatureAnchors", static_cast<std::int64_t>(params.SignatureAnchors.size()))});
    return {std::string(model::kSignaturePlacementPlaceholder), qr};
  }
  logs::Debug(
      ctx, "Set signature placement to manual",
      {{"signaturePlacement", std::string(model::kSignaturePlacementManual)}, logs::Bool("signaturePage", false)});
  return {std::string(model::kSignaturePlacementManual), qr};
}

model::DocumentOptions PrepareDocumentOptions(const Context& ctx, const api::User& account,
                                              std::string_view archive_link, const PrepareParams& params) {
  PlacementChoice choice = ChooseSignaturePlacement(ctx, params);
  model::DocumentOptions options;
  // An undetermined language leaves Locale at its default, just as an account without a theme
  // leaves Branding at its own.
  if (!params.Lang.IsUndetermined()) options.Locale = params.Lang.String();
  if (account.Theme) options.Branding = account.Theme->Name;
  options.DigitalArchiveOptions.Uri = std::string(archive_link);
  options.DigitalArchiveOptions.QrCodeUri = std::string(archive_link);
  options.DigitalArchiveOptions.AddQrCode = params.DigitalArchive;
  options.DigitalArchiveOptions.QrCodePlacement = choice.QrCodePlacement;
  options.DigitalArchiveOptions.EncryptionKey = params.EncryptionHexKey;
  options.DigitalArchiveOptions.PasswordEncryptionAlgorithm = params.PasswordEncryptionAlgorithm;
  options.SignaturePlacement = choice.Placement;
  options.SignatureCount = 1;
  options.SignatureAnchors = params.SignatureAnchors;
  return options;
}

Result<Stream> defaultProcessor::AddMetadata(const Context& ctx, std::istream& document, std::string_view archive_link,
                                             std::string_view document_key) const {
  auto processed = NV_TRY(writer::AddMetadata(ctx, document, archive_link, document_key));
  return FromOutput(std::move(processed.Document), std::move(processed.Hashes));
}

Result<Stream> defaultProcessor::Decrypt(const Context& ctx, std::istream& stored_file, std::string_view key,
                                         std::string_view password,
                                         const crypt::PasswordEncryptionAlgorithm& algorithm) const {
  auto plain = NV_TRY(pdf::crypt::DecryptFile(ctx, stored_file, key, password, algorithm));
  return FromBytes(std::move(plain));
}

Result<Stream> defaultProcessor::Encrypt(const Context& ctx, std::istream& document,
                                         std::string_view document_key) const {
  auto stored = NV_TRY(pdf::crypt::EncryptFile(ctx, document, document_key));
  return FromBytes(std::move(stored));
}

Result<model::PdfMetadata> defaultProcessor::GetMetadata(const Context& ctx, std::istream& document) const {
  auto metadata = reader::ExtractNorvantaMetadataFromDocument(ctx, document);
  if (!metadata) return Fail(metadata.error());
  // clear() has to come first: with the fail state left by a read past the end, seekg would not
  // move the stream.
  document.clear();
  document.seekg(0);
  if (!document) return Fail("seek: unable to rewind the document");
  return metadata;
}

Result<model::Hashes> defaultProcessor::Hash(const Context& ctx, std::istream& data) const {
  return reader::Hash(ctx, data);
}

Result<Stream> defaultProcessor::PrepareForPAdES(const Context& ctx, const api::User& account, std::istream& document,
                                                 std::string_view archive_link, const PrepareParams& params) const {
  model::DocumentOptions options = PrepareDocumentOptions(ctx, account, archive_link, params);
  auto prepared = NV_TRY(prepare::PrepareForSigning(ctx, document, std::move(options)));
  // Hashes and states describe exactly these bytes, so they go along only when no conversion
  // follows.
  if (!params.PdfA) {
    return FromOutput(std::move(prepared.Document), std::move(prepared.Hashes), std::move(prepared.States));
  }
  // A conversion rewrites the whole file, which no earlier signature would cover any more.
  auto has_signatures = NV_TRY(reader::HasPadesSignatures(ctx, prepared.Document));
  // Reached only on the PDF/A path; a signed document prepared without conversion has already been
  // returned. The sentinel goes out unwrapped, so errors::Is can match it.
  if (has_signatures) return Fail(prepare::PadesSignaturesExist);
  // The signature check has read from this stream, and the conversion needs it from the start.
  prepared.Document.clear();
  prepared.Document.seekg(0);
  return ConvertToPDFA(ctx, prepared.Document, params.UseGS);
}

// Without a template, replacements and add_qr_code have no effect. Processing failures are wrapped
// as text, so errors::Is does not find NoDigitalArchiveQrCodesAdded in them; conversion failures
// pass through unwrapped.
Result<Stream> defaultProcessor::Process(const Context& ctx, std::istream& document, std::istream* watermark_template,
                                         const std::map<std::string, std::string>& replacements,
                                         std::string_view archive_link, bool add_qr_code, bool pdfa,
                                         std::string_view document_key, bool use_ghostscript) const {
  Result<writer::ProcessedDocument> result;
  if (watermark_template != nullptr) {
    std::vector<prepare::Replacement> list;
    for (const auto& [placeholder, replacement] : replacements) list.push_back({placeholder, replacement});
    result = prepare::AddMetadataAndWatermark(ctx, document, *watermark_template, list, archive_link, add_qr_code,
                                              document_key);
  } else {
    result = writer::AddMetadata(ctx, document, archive_link, document_key);
  }
  // The cause's text only: the cause itself is not kept.
  if (!result) return Fail(fmt::format("unable to process document: {}", result.error().Text()));
  if (!pdfa) return FromOutput(std::move(result->Document), std::move(result->Hashes));
  // Nothing here has read result->Document, so no rewind is needed, unlike in PrepareForPAdES.
  return ConvertToPDFA(ctx, result->Document, use_ghostscript);
}

Result<bool> defaultProcessor::WasProcessed(const Context& ctx, std::istream& document) const {
  return reader::WasProcessed(ctx, document);
}

Result<Stream> defaultProcessor::ConvertToPDFA(const Context& ctx, std::istream& document, bool use_ghostscript) const {
  // The choice is final: when Ghostscript fails, its error is returned and the library is not
  // tried. Callers have to position the stream themselves.
  if (use_ghostscript) return pdfa::MakePDFA(ctx, document);
  return pdfa::ConvertWithLibrary(ctx, document);
}

}  // namespace norvanta::pdf::processor
