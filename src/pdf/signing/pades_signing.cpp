#include "pdf/signing/pades_signing.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <ctime>
#include <memory>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/form/form_flattening.hpp"
#include "pdf/geometry/signature_slots.hpp"
#include "pdf/reader/background_pieces.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/resources/render_context.hpp"
#include "pdf/signing/norvanta_hasher.hpp"
#include "pdf/signing/signature_handler.hpp"
#include "pdf/signing/signature_placement.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::signing {
namespace {

// D:YYYYMMDDHHmmSS+HH'mm' in the time's own offset.
std::string PdfDate(const model::Time& time) {
  const std::int64_t offset = time.utc_offset().count();
  std::time_t local = static_cast<std::time_t>(time.UnixSeconds() + offset * 60);
  std::tm parts{};
  gmtime_r(&local, &parts);
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, offset < 0 ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

// Appends `item` to the array under `key` of `holder`. An indirect array is changed in place
// and recorded; a missing one is made direct.
Status AppendToArray(syntax::IncrementalUpdate& update, QPDFObjectHandle holder, const char* key,
                     QPDFObjectHandle item) {
  QPDFObjectHandle array = holder.getKey(key);
  if (!array.isArray()) {
    holder.replaceKey(key, QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{item}));
    return {};
  }
  array.appendItem(item);
  if (array.isIndirect()) return update.MarkChanged(array);
  return {};
}

// The signature field with its widget on the page, and the form that lists it.
Status AddSignatureField(syntax::IncrementalUpdate& update, QPDFObjectHandle page, QPDFObjectHandle signature,
                         const SignaturePlacementChoice& placement) {
  QPDF& q = update.Qpdf();
  const geometry::Rectangle& r = placement.Rect;
  const bool invisible = placement.Card.width == 0 || placement.Card.height == 0;
  QPDFObjectHandle widget = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
  widget.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  widget.replaceKey("/T",
                    QPDFObjectHandle::newString(fmt::format("zv_sig;v1;p{};s{}", placement.Page, placement.Number)));
  widget.replaceKey("/F", QPDFObjectHandle::newInteger(4));  // Print
  std::vector<QPDFObjectHandle> rect;
  for (double v : r) rect.push_back(QPDFObjectHandle::newReal(v, 4));
  widget.replaceKey("/Rect", QPDFObjectHandle::newArray(rect));
  widget.replaceKey("/V", signature);
  widget.replaceKey("/P", page);
  if (!invisible) {
    Result<QPDFObjectHandle> card = CardAppearance(q, placement.Card, r[2] - r[0], r[3] - r[1]);
    if (!card) return Fail(card.error());
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", *card);
    widget.replaceKey("/AP", ap);
  }

  NV_TRY(AppendToArray(update, page, "/Annots", widget));
  NV_TRY(update.MarkChanged(page));

  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (!form.isDictionary()) {
    form = QPDFObjectHandle::newDictionary();
    root.replaceKey("/AcroForm", form);
    NV_TRY(update.MarkChanged(root));
  } else if (form.isIndirect()) {
    NV_TRY(update.MarkChanged(form));
  } else {
    NV_TRY(update.MarkChanged(root));
  }
  NV_TRY(AppendToArray(update, form, "/Fields", widget));
  form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));  // SignaturesExist | AppendOnly
  return {};
}

// The signature field with its reserved value, as an update of the document in `bytes`, and
// where the reserved /Contents and /ByteRange lie in the output.
struct ReservedSignature {
  syntax::IncrementalUpdate::Appendix appendix;
  syntax::ByteSpan contents;
  syntax::ByteSpan byte_range;
};

// Whether the system's first signature flattens the document's form: when the options ask for it
// and the document holds no signature of the system yet.
bool Flattens(QPDF& q, const model::SignatureOptions& options) {
  return options.FlattenFormFields && geometry::GetCurrentSignaturePageNoAndCount(q).Number == 0;
}

// What the signature changes, which the document's certification must allow: its form flattened,
// or a new signature field.
Status CheckSignatureAllowed(const syntax::Document& document, bool flattens) {
  return reader::CheckCertificationAllows(
      document, flattens ? reader::CertifiedChange::kFormFields : reader::CertifiedChange::kSignatureField);
}

// Everything that needs the document's model. The document is gone when this returns, so the
// update can be appended to `bytes` in place.
Result<ReservedSignature> ReserveSignature(const Context& ctx, std::shared_ptr<const std::string> bytes,
                                           const model::SignatureOptions& options,
                                           const model::SignaturePosition& position,
                                           const norvantaSignatureHandler& handler) {
  // The signing context: the document, its information, the system's metadata and the locale
  // and brand of this document and signer.
  auto opened = NV_TRY(reader::ReadPdf(ctx, std::move(bytes)));
  auto metadata = NV_TRY(reader::ExtractNorvantaMetadata(opened.Info));
  const model::DocumentOptions& document = metadata.DocumentOptions;
  auto render = NV_TRY(resources::RenderContext::Make(
      document.Locale, options.Branding.empty() ? document.Branding : options.Branding, options.BrandConfig));

  syntax::IncrementalUpdate update(opened.Document);
  QPDF& q = update.Qpdf();
  try {
    const bool flattens = Flattens(q, options);
    NV_TRY(CheckSignatureAllowed(opened.Document, flattens));
    if (flattens) NV_TRY(form::flattenFormFieldsForSigning(ctx, opened.Document, update));

    QPDFObjectHandle signature = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    signature.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
    signature.replaceKey("/M", QPDFObjectHandle::newString(PdfDate(options.SignedAt)));
    setSignatureNameAndReason(signature, options, render.Trans("pdfSignature.signedVia"),
                              render.Trans("pdfSignature.sealedVia"));
    setSignatureIdentityProof(signature, options);
    handler.InitSignature(signature);

    auto placement = NV_TRY(ChooseSignaturePlacement(ctx, q, render, document, options, position));
    // A page of the document: ChooseSignaturePlacement made sure of it.
    QPDFObjectHandle page =
        QPDFPageDocumentHelper(q).getAllPages()[static_cast<size_t>(placement.Page - 1)].getObjectHandle();
    NV_TRY(AddSignatureField(update, page, signature, placement));

    signature.replaceKey("/ByteRange", QPDFObjectHandle::newArray());
    auto contents_index =
        update.Reserve(signature, "/Contents", syntax::HexPlaceholder(static_cast<size_t>(handler.emptySignatureSize)));
    if (!contents_index) return Fail(contents_index.error());
    auto range_index = NV_TRY(update.Reserve(signature, "/ByteRange", syntax::ByteRangePlaceholder()));
    auto written = NV_TRY(update.WriteAppendix(ctx));
    const syntax::ByteSpan contents = written.spans[*contents_index];
    const syntax::ByteSpan range = written.spans[range_index];
    return ReservedSignature{std::move(written), contents, range};
  } catch (const std::exception& e) {
    return Fail(fmt::format("prepare signature: {}", e.what()));
  }
}

// Finalisation over the prepared document's bytes, taken over.
Result<std::istringstream> FinalizeBytes(const Context& ctx, std::string bytes,
                                         const model::SignatureBytesPosition& span, const SignatureState* state,
                                         std::string_view signature) {
  if (span.Start < 0 || span.End < span.Start || span.End > static_cast<std::int64_t>(bytes.size())) {
    return Fail("signature span lies outside the prepared document");
  }
  if (span.End - span.Start != kSignatureSpanSize) return Fail("signature span has the wrong size");
  const std::string_view reserved =
      std::string_view(bytes).substr(static_cast<size_t>(span.Start), static_cast<size_t>(kSignatureSpanSize));
  if (reserved.front() != '<' || reserved.back() != '>' || reserved.find_first_not_of('0', 1) != reserved.size() - 1) {
    return Fail("signature span does not hold an empty signature value");
  }
  NV_TRY(syntax::PatchHex(bytes, syntax::ByteSpan{span.Start, span.End}, signature));
  if (state == nullptr) return std::istringstream(std::move(bytes));
  logs::Info(ctx, "Signature state set, add DSS");
  return AddDss(ctx, std::istringstream(std::move(bytes)), state->AllCRLsB64, state->AllOCSPsB64,
                state->SigningCertsB64, state->OtherCertsB64);
}

// Puts the whole input into `bytes`, telling the observer of each piece as it lands.
using FillInput = std::function<Status(std::string& bytes, const reader::ReadObserver& observer)>;

// The preparation over the input that `fill` puts into `bytes`: the update is appended to them
// where they lie, and they then go out as the prepared document. The first signed range starts
// with the whole input: it is hashed while the input lands and the update is made, or, given
// the digest states after exactly the input (`continued`), not hashed again. On failure
// `bytes` hold the input as it was (or less of it, when filling failed).
Result<PreparedSignature> PrepareInPlace(const Context& ctx, std::string& bytes, const FillInput& fill,
                                         model::SignatureOptions options, const model::SignaturePosition& position,
                                         const reader::DigestStates* continued = nullptr) {
  logs::Info(ctx, "AddPdfSignaturePrepare called", {logs::String("placeholder", position.Placeholder)});
  if (options.SignedAt.IsZero()) options.SignedAt = model::Time::Now();

  norvantaSignatureHandler handler;
  NorvantaHasher digest = continued != nullptr ? NorvantaHasher(*continued) : handler.NewDigest();
  const std::size_t already_hashed = continued != nullptr ? continued->Size() : 0;
  Result<ReservedSignature> reserved = Fail("not prepared");
  {
    reader::BackgroundPieces background([&digest](std::string_view piece) -> Status {
      auto written = NV_TRY(digest.Write(piece));
      if (written != piece.size()) return Fail("the digest took part of a piece");
      return {};
    });
    NV_TRY(fill(bytes, [&](std::string_view piece) {
      if (piece.empty()) {
        background.Drain();
      } else if (continued == nullptr) {
        background.Add(piece);
      }
    }));
    if (continued != nullptr && already_hashed != bytes.size()) {
      return Fail("the digest states are of another document");
    }
    // The document borrows the bytes (an empty owner): it is gone when this returns.
    reserved = ReserveSignature(ctx, std::shared_ptr<const std::string>(std::shared_ptr<void>(), &bytes), options,
                                position, handler);
    auto hashed = NV_TRY(background.Close());
    if (already_hashed + hashed != bytes.size()) return Fail("the document was not hashed whole");
  }
  if (!reserved) return Fail(reserved.error());
  const std::size_t input_size = bytes.size();

  NV_TRY(syntax::AppendWeighed(bytes, reserved->appendix.bytes));
  std::string& out = bytes;
  struct InputOnFailure {
    std::string& bytes;
    std::size_t size;
    bool kept = false;
    ~InputOnFailure() {
      if (!kept) bytes.resize(size);
    }
  } input_on_failure{bytes, input_size};
  NV_TRY(syntax::PatchByteRange(out, reserved->byte_range, reserved->contents));
  try {
    const syntax::ByteSpan range = reserved->byte_range;
    auto parsed = NV_TRY(parseByteRange(
        QPDFObjectHandle::parse(out.substr(static_cast<size_t>(range.start), static_cast<size_t>(range.size())))));
    const auto [first_start, first_end, second_start, second_end] = parsed;
    if (first_start != 0 || first_end < static_cast<std::int64_t>(input_size) || first_end > second_start ||
        second_end != static_cast<std::int64_t>(out.size())) {
      return Fail("signature byte range does not cover the document");
    }
    const std::string_view all(out);
    NV_TRY(digest.Write(all.substr(input_size, static_cast<size_t>(first_end) - input_size)));
    NV_TRY(digest.Write(all.substr(static_cast<size_t>(second_start))));
    NV_TRY(handler.RecordHashes(digest));
    input_on_failure.kept = true;
    return PreparedSignature{std::istringstream(std::move(out)), model::SignatureBytesPosition{first_end, second_start},
                             std::move(handler.Hashes)};
  } catch (const std::exception& e) {
    return Fail(fmt::format("prepare signature: {}", e.what()));
  }
}

}  // namespace

Status CheckSignature(const Context& ctx, std::istream& document, const model::SignatureOptions& options,
                      const model::SignaturePosition& position) {
  Status checked = [&]() -> Status {
    auto opened = NV_TRY(reader::ReadPdfInPlace(ctx, document));
    auto metadata = NV_TRY(reader::ExtractNorvantaMetadata(opened.Info));
    try {
      QPDF& q = opened.Document.Qpdf();
      NV_TRY(CheckSignatureAllowed(opened.Document, Flattens(q, options)));
      NV_TRY(ChooseSignatureSpot(ctx, q, metadata.DocumentOptions, position));
      return {};
    } catch (const std::exception& e) {
      return Fail(fmt::format("prepare signature: {}", e.what()));
    }
  }();
  document.clear();
  document.seekg(0);
  return checked;
}

Status CheckManualSignature(const Context& ctx, const syntax::Document& document,
                            const model::SignaturePosition& position) {
  model::DocumentOptions by_hand;
  by_hand.SignaturePlacement = std::string(model::kSignaturePlacementManual);
  try {
    NV_TRY(CheckSignatureAllowed(document, /*flattens=*/false));
    NV_TRY(ChooseSignatureSpot(ctx, document.Qpdf(), by_hand, position));
    return {};
  } catch (const std::exception& e) {
    return Fail(fmt::format("prepare signature: {}", e.what()));
  }
}

Result<PreparedSignature> AddPdfSignaturePrepare(std::istream& input, model::SignatureOptions options,
                                                 const model::SignaturePosition& position) {
  const Context ctx;
  // The document is read once, with room behind it for the update.
  std::string bytes;
  return PrepareInPlace(
      ctx, bytes,
      [&](std::string& into, const reader::ReadObserver& observer) {
        return reader::ReadWholeStreamInto(ctx, input, into, reader::UpdateRoom(input), observer);
      },
      std::move(options), position);
}

Result<std::istringstream> AddPdfSignatureFinalize(const Context& ctx, std::istream& prepared,
                                                   const model::SignatureBytesPosition& span,
                                                   const SignatureState* state, std::string_view signature) {
  if (signature.size() > static_cast<size_t>(kEmptySignatureSize)) return Fail("signature is too long");
  auto read = NV_TRY(reader::ReadWholeStream(ctx, prepared, state != nullptr ? reader::UpdateRoom(prepared) : 0));
  return FinalizeBytes(ctx, std::move(read), span, state, signature);
}

Result<std::istringstream> AddPdfSignatureFinalize(const Context& ctx, std::istringstream&& prepared,
                                                   const model::SignatureBytesPosition& span,
                                                   const SignatureState* state, std::string_view signature) {
  if (signature.size() > static_cast<size_t>(kEmptySignatureSize)) return Fail("signature is too long");
  return FinalizeBytes(ctx, std::move(prepared).str(), span, state, signature);
}

Result<std::istringstream> AddPDFSignature(const Context& ctx, std::istream& input, const SignFunction& sign,
                                           const model::SignatureOptions& options,
                                           const model::SignaturePosition& position) {
  logs::Info(ctx, "AddPDFSignature called", {logs::String("placeholder", position.Placeholder)});
  // A document that may be taken over is signed in its own bytes, without a copy of it; they
  // go back to it when the signing fails before the signature is written in.
  auto* takeable = dynamic_cast<reader::TakeableDocument*>(&input);
  std::string taken;
  std::size_t taken_size = 0;
  Result<PreparedSignature> prepared = Fail("not prepared");
  if (takeable != nullptr) {
    taken = takeable->Take();
    taken_size = taken.size();
    // States of other bytes than these are not used: the document is hashed instead.
    const reader::DigestStates* states = takeable->States().get();
    if (states != nullptr && states->Size() != taken_size) states = nullptr;
    prepared = PrepareInPlace(
        ctx, taken,
        [](std::string& bytes, const reader::ReadObserver& observer) {
          if (!bytes.empty()) observer(bytes);
          return Status{};
        },
        options, position, states);
    if (!prepared) takeable->GiveBack(std::move(taken));
  } else {
    prepared = AddPdfSignaturePrepare(input, options, position);
  }
  if (!prepared) return Fail(prepared.error());
  auto components = sign(model::GetHash(prepared->Hashes, model::kHashAlgorithmSHA512, model::kHashSourcePades),
                         model::GetHash(prepared->Hashes, model::kHashAlgorithmSHA256, model::kHashSourcePades));
  if (!components) {
    if (takeable != nullptr) {
      std::string bytes = std::move(prepared->Document).str();
      bytes.resize(taken_size);
      takeable->GiveBack(std::move(bytes));
    }
    return Fail(components.error());
  }
  logs::Info(ctx, "AddPDFSignature calling finalize", {logs::String("placeholder", position.Placeholder)});
  return AddPdfSignatureFinalize(ctx, std::move(prepared->Document), prepared->Span,
                                 components->State ? &*components->State : nullptr, components->Value);
}

}  // namespace norvanta::pdf::signing
