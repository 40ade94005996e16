#include "pdf/prepare/prepare_for_signing.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/pages/image_xobject.hpp"
#include "pdf/pages/signature_pages.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/placeholders/field_removal.hpp"
#include "pdf/placeholders/page_objects.hpp"
#include "pdf/placeholders/signature_placeholders.hpp"
#include "pdf/prepare/image_xobject.hpp"
#include "pdf/raster/qr_field.hpp"
#include "pdf/reader/certification.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pades_signatures.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/resources/render_context.hpp"
#include "pdf/syntax/full_rewrite.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "pdf/text/search_replace.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "pdf/writer/processed_document.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::prepare {

const Err PadesSignaturesExist = Err::New("pades signatures exist");
const Err VellumarkMustBeManuallyPlaced = Err::New("vellumark must be manually placed");

namespace {

constexpr std::string_view kDefaultLocale = "en";
constexpr std::string_view kDefaultBranding = "norvanta";

// One marker text to take out of one page.
struct textRemoval {  // NOLINT(readability-identifier-naming): the engine's own name for it
  int page = 0;
  std::string text;
  std::set<int> occurrences;
  bool all = false;
};

Err Wrapf(std::string message, const Err& cause) { return Err::Wrapped(message + ": " + cause.Text(), cause); }

// What a road made of the document: an update that follows its bytes, or a whole new file.
struct RoadOutput {
  std::optional<std::string> update;  // set: the output is the input's bytes followed by it
  std::string rewritten;              // otherwise: the whole output
  crypt::ClaimEncryptionKeys keys;
};

Result<RoadOutput> FromUpdate(const Context& ctx, syntax::IncrementalUpdate& update, crypt::ClaimEncryptionKeys keys) {
  // The information the system wrote stays repeated by an archival file's metadata.
  if (QPDFObjectHandle metadata = pdfa::SyncArchivalMetadata(update.Qpdf()); metadata.isStream()) {
    NV_TRY(update.MarkChanged(metadata));
  }
  auto out = NV_TRY(update.WriteAppendix(ctx));
  return RoadOutput{std::move(out.bytes), {}, std::move(keys)};
}

// The page's displayed size: its MediaBox, turned for /Rotate 90 and 270.
struct PageFrame {
  QPDFObjectHandle::Rectangle media;
  long long rotation = 0;
  double Width() const { return rotation % 180 == 0 ? media.urx - media.llx : media.ury - media.lly; }
  double Height() const { return rotation % 180 == 0 ? media.ury - media.lly : media.urx - media.llx; }
  // The matrix from displayed coordinates (origin at the displayed lower-left corner) to the
  // page's own.
  std::string Matrix() const {
    const double x0 = media.llx, y0 = media.lly, w = media.urx - media.llx, h = media.ury - media.lly;
    switch (rotation) {
      case 90:
        return fmt::format("0 1 -1 0 {:.4f} {:.4f}", x0 + w, y0);
      case 180:
        return fmt::format("-1 0 0 -1 {:.4f} {:.4f}", x0 + w, y0 + h);
      case 270:
        return fmt::format("0 -1 1 0 {:.4f} {:.4f}", x0, y0 + h);
      default:
        return fmt::format("1 0 0 1 {:.4f} {:.4f}", x0, y0);
    }
  }
};

PageFrame FrameOf(QPDFObjectHandle page) {
  QPDFPageObjectHelper helper(page);
  PageFrame frame;
  QPDFObjectHandle box = helper.getMediaBox(false);
  frame.media = box.isRectangle() ? box.getArrayAsRectangle() : QPDFObjectHandle::Rectangle(0, 0, 612, 792);
  if (frame.media.llx > frame.media.urx) std::swap(frame.media.llx, frame.media.urx);
  if (frame.media.lly > frame.media.ury) std::swap(frame.media.lly, frame.media.ury);
  QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
  const long long r = rotate.isInteger() ? rotate.getIntValue() % 360 : 0;
  frame.rotation = r < 0 ? r + 360 : r;
  if (frame.rotation % 90 != 0) frame.rotation = 0;
  return frame;
}

// Draws the archive QR field over the page's content, in place: the page gets its own resource
// dictionary with the field's image, and its content is wrapped so that its graphics state
// can't move the field.
Status DrawQrField(const Context& ctx, const resources::RenderContext& render, QPDF& q, QPDFObjectHandle page,
                   const model::VellumarkQROptions& placement, std::string_view link) {
  NV_TRY(CheckQrFieldPlacement(placement));
  const PageFrame frame = FrameOf(page);
  const double page_w = frame.Width(), page_h = frame.Height();
  double height = placement.Height, llx = placement.LLx, lly = placement.LLy;
  if (placement.Positioning == model::kPositioningRelative) {
    height *= page_h;
    llx *= page_w;
    lly *= page_h;
  }
  auto field = NV_TRY(raster::generateDigitalArchiveQrCodeField(ctx, render, link, 2.5 * height * 200 / 72));
  if (field.height <= 0) return Fail("qr field has no height");
  const double width = field.width * height / field.height;
  auto image = NV_TRY(pages::MakeImageXObject(q, field, QPDFObjectHandle::newName("/DeviceRGB")));
  try {
    QPDFPageObjectHelper helper(page);
    QPDFObjectHandle inherited = helper.getAttribute("/Resources", false);
    QPDFObjectHandle resources = inherited.isDictionary() ? inherited.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName("/NvQr", suffix);
    xobjects.replaceKey(name, image);
    page.replaceKey("/Resources", resources);
    helper.addPageContents(q.newStream("q\n"), true);
    helper.addPageContents(q.newStream(fmt::format("\nQ\nq {} cm {:.4f} 0 0 {:.4f} {:.4f} {:.4f} cm {} Do Q\n",
                                                   frame.Matrix(), width, height, llx, lly, name)),
                           false);
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// Marks every object a placeholder preparation may change, so an incremental update writes
// them: the catalog, the form and its field list, the page tree and each page.
Status MarkPlaceholderChanges(syntax::IncrementalUpdate& update) {
  QPDF& q = update.Qpdf();
  auto mark = [&](QPDFObjectHandle obj) -> Status {
    if (obj.isIndirect()) return update.MarkChanged(obj);
    return {};
  };
  QPDFObjectHandle root = q.getRoot();
  NV_TRY(mark(root));
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (form.isDictionary()) {
    NV_TRY(mark(form));
    NV_TRY(mark(form.getKey("/Fields")));
  }
  auto pages = NV_TRY(placeholders::AllPages(q));
  std::set<QPDFObjGen> nodes;
  for (QPDFObjectHandle page : pages) {
    NV_TRY(mark(page));
    NV_TRY(mark(page.getKey("/Annots")));
    for (QPDFObjectHandle node = page.getKey("/Parent"); node.isDictionary() && node.isIndirect();
         node = node.getKey("/Parent")) {
      if (!nodes.insert(node.getObjGen()).second) break;
      NV_TRY(mark(node));
      NV_TRY(mark(node.getKey("/Kids")));
    }
  }
  return {};
}

Result<RoadOutput> ManualMode(const Context& ctx, syntax::Document document, model::DocumentOptions& options,
                              bool has_pades) {
  const auto& archive = options.DigitalArchiveOptions;
  // Signing adds its field later; the QR field is drawn into a page now.
  NV_TRY(reader::CheckCertificationAllows(document,
                                          LeastPreparationChange(options.SignaturePlacement, archive.AddQrCode)));
  auto render = NV_TRY(resources::RenderContext::Make(options.Locale, options.Branding));
  syntax::IncrementalUpdate update(document);
  QPDF& q = document.Qpdf();
  if (archive.AddQrCode) {
    if (has_pades) return Fail(PadesSignaturesExist);
    if (!archive.QrCodePlacement) return Fail(VellumarkMustBeManuallyPlaced);
    auto pages = NV_TRY(placeholders::AllPages(q));
    const std::uint64_t number = archive.QrCodePlacement->Page;
    if (number >= 1 && number <= pages.size()) {
      QPDFObjectHandle page = (pages)[number - 1];
      NV_TRY(DrawQrField(ctx, render, q, page, *archive.QrCodePlacement, archive.QrCodeUri));
      NV_TRY(update.MarkChanged(page));
    }
  }
  if (options.SignatureCount > 0) options.SignatureCountMax = options.SignatureCount;
  auto info = NV_TRY(update.Info());
  auto keys = NV_TRY(writer::addNorvantaMetadata(info, options));
  return FromUpdate(ctx, update, std::move(keys));
}

// Marker and anchor texts are document content: only their lengths are logged.
Status RemovePlaceholderTexts(const Context& ctx, QPDF& q, const std::map<std::string, textRemoval>& removals) {
  if (removals.empty()) return {};
  auto pages = NV_TRY(placeholders::AllPages(q));
  for (const auto& [key, removal] : removals) {
    if (removal.page < 1 || static_cast<size_t>(removal.page) > pages.size()) {
      return Fail(Wrapf(fmt::format("failed to get page {} for text placeholder removal", removal.page),
                        Err::New("page not found")));
    }
    logs::Debug(ctx, "Removing placeholder text",
                {{"placeholder_length", static_cast<std::int64_t>(removal.text.size())},
                 {"page", removal.page},
                 {"occurrences", fmt::format("{}", removal.occurrences)},
                 {"all", removal.all}});
    std::optional<std::set<int>> which;
    if (!removal.all) which = removal.occurrences;
    auto removed =
        text::searchReplacePageText(ctx, (pages)[static_cast<size_t>(removal.page) - 1], removal.text, "", which);
    if (!removed) {
      return Fail(Wrapf(fmt::format("failed to remove text placeholder '{}'", removal.text), removed.error()));
    }
    logs::Info(ctx, "Removed text placeholder",
               {{"text_length", static_cast<std::int64_t>(removal.text.size())}, {"page", removal.page}});
  }
  return {};
}

Result<RoadOutput> PlaceholderMode(const Context& ctx, syntax::Document document, model::DocumentOptions& options,
                                   bool has_pades) {
  QPDF& q = document.Qpdf();
  auto found = NV_TRY(placeholders::FindSignaturePlaceholders(ctx, q));
  placeholders::PlaceholderMap all = std::move(found);
  logs::Info(ctx, "Found empty placeholder fields in PrepareForSigning",
             {{"count", static_cast<std::int64_t>(all.size())}});
  auto anchors = NV_TRY(placeholders::FindAnchorPlaceholders(ctx, q, options.SignatureAnchors));
  for (auto& [id, placeholder] : anchors) {
    if (all.contains(id))
      return Fail(fmt::format("signature anchor id '{}' collides with an existing placeholder", id));
    all.emplace(id, std::move(placeholder));
  }

  // Keys "%d:%s" in a sorted map: removals run in a fixed order.
  std::map<std::string, textRemoval> removals;
  for (const auto& [name, placeholder] : all) {
    model::PlaceholderInfo info;
    info.PageNumber = placeholder.PageNumber;
    info.Rectangle.assign(placeholder.Rectangle.begin(), placeholder.Rectangle.end());
    options.PlaceholderPositions[name] = info;
    logs::Info(ctx, "Saved placeholder position",
               {{"name", name}, {"page", placeholder.PageNumber}, {"rect", fmt::format("{}", placeholder.Rectangle)}});
    if (!placeholder.RemoveText || placeholder.PlaceholderText.empty()) continue;
    textRemoval& removal = removals[fmt::format("{}:{}", placeholder.PageNumber, placeholder.PlaceholderText)];
    removal.page = placeholder.PageNumber;
    removal.text = placeholder.PlaceholderText;
    if (placeholder.TextOccurrence > 0) {
      removal.occurrences.insert(placeholder.TextOccurrence);
    } else {
      removal.all = true;
    }
  }
  // What the preparation changes beyond the metadata: an unsigned document is written anew;
  // in a signed one, empty signature fields that served as placeholders leave the form and
  // marker texts leave their pages. Signing adds its fields later.
  const bool removes_fields = std::any_of(all.begin(), all.end(), [](const auto& entry) {
    return entry.second.PlaceholderType == model::kPlaceholderTypeSignatureField;
  });
  const bool changes_pages = removes_fields || !removals.empty();
  reader::CertifiedChange change = reader::CertifiedChange::kSignatureField;
  if (!has_pades) {
    change = reader::CertifiedChange::kRewrite;
  } else if (removes_fields) {
    change = reader::CertifiedChange::kFormFields;
  } else if (changes_pages) {
    change = reader::CertifiedChange::kPageContent;
  }
  NV_TRY(reader::CheckCertificationAllows(document, change));
  NV_TRY(RemovePlaceholderTexts(ctx, q, removals));

  syntax::IncrementalUpdate update(document);
  QPDFObjectHandle info;
  if (has_pades) {
    // The signatures cover the bytes as they are: the changes go into an update after them.
    if (document.RepairedWithSignatures()) return Fail(PadesSignaturesExist);
    auto updated = NV_TRY(update.Info());
    info = updated;
  } else {
    try {
      QPDFObjectHandle trailer = q.getTrailer();
      info = trailer.getKey("/Info");
      if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
      }
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }
  auto keys = NV_TRY(writer::addNorvantaMetadata(info, options));
  if (!all.empty()) NV_TRY(placeholders::removeSignatureFieldPlaceholdersIfNeeded(q, all));

  if (has_pades) {
    if (changes_pages) NV_TRY(MarkPlaceholderChanges(update));
    return FromUpdate(ctx, update, std::move(keys));
  }
  try {
    (void)pdfa::SyncArchivalMetadata(q);
    QPDFWriter out(q);
    syntax::WrittenBytes written;
    NV_TRY(written.Reserve(writer::RewriteOutputRoom(document.ParsedSize())));
    NV_TRY(syntax::WriteWhole(ctx, document, out, written));
    return RoadOutput{std::nullopt, written.Take(), std::move(keys)};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// The road the placement chooses, over the document opened from `bytes`. Every handle to the
// document is gone when this returns.
Result<RoadOutput> PrepareOnRoad(const Context& ctx, std::shared_ptr<const std::string> bytes,
                                 model::DocumentOptions& options) {
  auto opened = NV_TRY(reader::ReadPdf(ctx, std::move(bytes)));
  NV_TRY(writer::enhanceDigitalArchiveUriWithFragment(options));
  auto has_pades = NV_TRY(reader::HasPadesSignatures(opened.Document));

  if (options.SignaturePlacement == model::kSignaturePlacementManual) {
    return ManualMode(ctx, opened.Document, options, has_pades);
  }
  if (options.SignaturePlacement == model::kSignaturePlacementPlaceholder) {
    return PlaceholderMode(ctx, opened.Document, options, has_pades);
  }
  NV_TRY(reader::CheckCertificationAllows(opened.Document, LeastPreparationChange(options.SignaturePlacement, false)));
  if (has_pades) return Fail(PadesSignaturesExist);
  auto appended = NV_TRY(pages::addSignaturePages(ctx, opened.Document, opened.Info, options));
  return RoadOutput{std::move(appended.Update), {}, std::move(appended.Keys)};
}

}  // namespace

Status CheckQrFieldPlacement(const model::VellumarkQROptions& placement) {
  // A position that is no finite number would be written into the page's content as no number.
  if (!std::isfinite(placement.Height) || !std::isfinite(placement.LLx) || !std::isfinite(placement.LLy)) {
    return Fail("vellumark placement: the position and height must be finite numbers");
  }
  return {};
}

reader::CertifiedChange LeastPreparationChange(std::string_view placement, bool qr_code) {
  if (placement == model::kSignaturePlacementManual) {
    return qr_code ? reader::CertifiedChange::kPageContent : reader::CertifiedChange::kSignatureField;
  }
  if (placement == model::kSignaturePlacementPlaceholder) return reader::CertifiedChange::kSignatureField;
  return reader::CertifiedChange::kPages;
}

Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::istream& input, model::DocumentOptions options) {
  if (options.Locale.empty()) options.Locale = kDefaultLocale;
  if (options.Branding.empty()) options.Branding = kDefaultBranding;
  // The input is read once, with room behind it: an update is appended to these bytes where
  // they lie, and the room left serves the signature's update later. The bytes are hashed while
  // they are read and the road is taken, so an update's output needs only the update hashed.
  auto bytes = std::make_shared<std::string>();
  // The SHA states are kept for the signature's digests, whose byte ranges start with the
  // whole output.
  reader::BackgroundHash hash(/*keep_states=*/true);  // after bytes: stops before they go
  // A document its holder gives up (an upload held in memory) is taken over instead of read into
  // a copy of it; it goes back to its holder when the preparation fails.
  auto* takeable = dynamic_cast<reader::TakeableDocument*>(&input);
  if (takeable != nullptr) {
    *bytes = takeable->Take();
    hash.Add(*bytes);
  } else {
    NV_TRY(reader::ReadWholeStreamInto(ctx, input, *bytes, reader::UpdateRoom(input), [&](std::string_view piece) {
      if (piece.empty()) {
        hash.Drain();
      } else {
        hash.Add(piece);
      }
    }));
  }
  auto prepared = PrepareOnRoad(ctx, bytes, options);
  if (!prepared) {
    if (takeable != nullptr && bytes.use_count() == 1) takeable->GiveBack(std::move(*bytes));
    return Fail(prepared.error());
  }
  auto made = *std::move(prepared);
  if (!made.update) {
    return PreparedDocument{std::istringstream(std::move(made.rewritten)), std::move(made.keys), {}, nullptr};
  }
  const std::size_t input_size = bytes->size();
  // Appended in place, the input's bytes stay where the hashing reads them; anything else moves
  // or copies them, so the hashing catches up first.
  if (bytes.use_count() != 1 || input_size + made.update->size() > bytes->capacity() ||
      bytes->capacity() <= std::string().capacity()) {
    hash.Drain();
  }
  auto out = NV_TRY(syntax::AppendUpdate(std::move(bytes), *made.update));
  hash.Add(std::string_view(out).substr(input_size));
  auto hashes = NV_TRY(hash.Finish());
  return PreparedDocument{std::istringstream(std::move(out)), std::move(made.keys), std::move(hashes), hash.States()};
}

}  // namespace norvanta::pdf::prepare
