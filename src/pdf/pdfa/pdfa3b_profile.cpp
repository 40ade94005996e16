/*
 * Checks a document against PDF/A-3B and, in a second mode, edits its objects in memory until it
 * conforms. One walk serves both modes, so a rule and its remedy stand side by side:
 * PdfA3BProblems runs it to collect notes, ApplyPdfA3B runs it to make the changes. Around the
 * walk, the first also tests identification, file identifier, colour and metadata, while the
 * second rebuilds the document information and the XMP packet from it. WritePdfA comes last and
 * serialises the edited objects with settings the profile needs.
 */
#include "pdf/pdfa/pdfa3b_profile.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/pdfa/device_colour.hpp"
#include "pdf/pdfa/font_substitutes.hpp"
#include "pdf/pdfa/srgb_profile.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/pdfa/xmp_packet.hpp"
#include "pdf/syntax/full_rewrite.hpp"

namespace norvanta::pdf::pdfa {

namespace {

// The part and level are used twice: to judge the claim a document makes and to write the claim of
// a converted one. Both uses must agree, or a converted document would be reported as not
// identified when checked again.
constexpr int kPart = 3;
// Bound on direct values inside direct values: depth 100 is still visited, depth 101 fails the
// walk.
constexpr int kMaxDepth = 100;
constexpr std::string_view kConformance = "B";

// Action types archival files may not hold.
const std::set<std::string, std::less<>> kForbiddenActions = {"/Launch",     "/Sound",      "/Movie",      "/ResetForm",
                                                              "/ImportData", "/Hide",       "/Rendition",  "/Trans",
                                                              "/GoTo3DView", "/JavaScript", "/SetOCGState"};
// Named actions other than these four are not allowed either.
const std::set<std::string, std::less<>> kAllowedNamedActions = {"/NextPage", "/PrevPage", "/FirstPage", "/LastPage"};
// Annotation types archival files may not hold.
const std::set<std::string, std::less<>> kForbiddenAnnotations = {"/Sound", "/Movie", "/Screen", "/3D", "/RichMedia"};
// Annotation flags: Invisible, Hidden, Print, NoView, ToggleNoView.
constexpr int kInvisible = 1, kHidden = 2, kPrint = 4, kNoView = 32, kToggleNoView = 256;

// Callers may pass whatever a key holds: a null, an array or a dictionary without a name in /S is
// not forbidden. For example /S /Launch gives true, /S /URI gives false, and /S /Named depends on
// /N.
bool ForbiddenAction(QPDFObjectHandle action) {
  if (!action.isDictionary()) return false;
  QPDFObjectHandle type = action.getKey("/S");
  if (!type.isName()) return false;
  if (kForbiddenActions.contains(type.getName())) return true;
  if (type.getName() == "/Named") {
    QPDFObjectHandle name = action.getKey("/N");
    // A named action whose /N is absent or is no name counts as forbidden, since it cannot be
    // matched with the four allowed ones.
    return !name.isName() || !kAllowedNamedActions.contains(name.getName());
  }
  return false;
}

// One walk over every dictionary of the document; in checking mode it notes what it would
// change, in applying mode it changes it.
class ProfileWalk {
 public:
  ProfileWalk(QPDF& qpdf, bool apply) : qpdf_(qpdf), apply_(apply), fonts_(qpdf) {}

  // The order matters: Visit fills associated_, which Catalog needs complete to compare it with
  // /AF. Objects are taken from a list made at the start, so those the walk itself creates are not
  // visited.
  Status Run() {
    for (QPDFObjectHandle object : qpdf_.getAllObjects()) {
      NV_TRY(Visit(object));
    }
    // getAllObjects lists numbered objects; the trailer's own direct values are reached through
    // this call.
    NV_TRY(Visit(qpdf_.getTrailer()));
    // Annotations are handled by page because dropping one means replacing the /Annots entry of
    // the page that holds it.
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(qpdf_).getAllPages()) {
      NV_TRY(Annotations(page.getObjectHandle()));
    }
    Catalog();
    return {};
  }

  // Filled in both modes; in checking mode the caller reads it after Run, also when Run failed.
  std::vector<std::string> problems;

 private:
  // Notes past the twentieth are dropped to keep the report short. Changes do not depend on this
  // limit, since callers test apply_ separately.
  void Note(std::string problem) {
    if (problems.size() < 20) problems.push_back(std::move(problem));
  }

  // Indirect objects are all visited from the top (getAllObjects); this recursion only goes
  // into direct values, with a bound on their nesting.
  Status Visit(QPDFObjectHandle object, int depth = 0) {
    if (depth > kMaxDepth) return Fail("the document nests its objects too deeply");
    if (object.isIndirect()) {
      // An object number is handled once; a second visit ends here without an error.
      if (!seen_.insert(object.getObjGen()).second) return {};
    }
    if (object.isArray()) {
      for (QPDFObjectHandle item : object.getArrayAsVector()) {
        // References are stepped over, which also keeps cycles, such as a page and its /Parent,
        // from looping.
        if (!item.isIndirect()) NV_TRY(Visit(item, depth + 1));
      }
      return {};
    }
    // A stream is judged by its dictionary; its data is not read here.
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary()) return {};
    // This runs before the keys are listed, so entries it removes are not walked afterwards and
    // direct entries it adds are.
    NV_TRY(Dictionary(dict));
    for (const std::string& key : dict.getKeys()) {
      QPDFObjectHandle value = dict.getKey(key);
      if (!value.isIndirect()) NV_TRY(Visit(value, depth + 1));
    }
    return {};
  }

  // Rules go by the keys present, not by a declared type, because many dictionaries leave /Type
  // out. An absent key reads as null and falls through the tests.
  Status Dictionary(QPDFObjectHandle dict) {
    // Additional actions go as a whole, whatever action types they hold.
    if (dict.hasKey("/AA")) {
      Note("additional actions");
      if (apply_) dict.removeKey("/AA");
    }
    // /OpenAction may also be a destination array, which ForbiddenAction lets pass, so a plain
    // opening view survives.
    for (const char* key : {"/A", "/OpenAction"}) {
      if (ForbiddenAction(dict.getKey(key))) {
        Note(fmt::format("a forbidden action ({})", dict.getKey(key).getKey("/S").getName()));
        if (apply_) dict.removeKey(key);
      }
    }
    // /Next holds one action or an array of them. Removing a single forbidden action also drops
    // whatever is chained behind it.
    QPDFObjectHandle next = dict.getKey("/Next");
    if (ForbiddenAction(next)) {
      Note("a forbidden action");
      if (apply_) dict.removeKey("/Next");
    } else if (next.isArray()) {
      QPDFObjectHandle kept = QPDFObjectHandle::newArray();
      for (QPDFObjectHandle action : next.getArrayAsVector()) {
        if (!ForbiddenAction(action)) kept.appendItem(action);
      }
      // A differing count shows that something was filtered out. With /URI, /Launch and /GoTo in
      // the array, kept has two entries against three, so the shorter array replaces it; equal
      // counts leave the original untouched.
      if (kept.getArrayNItems() != next.getArrayNItems()) {
        Note("a forbidden action");
        if (apply_) dict.replaceKey("/Next", kept);
      }
    }
    QPDFObjectHandle type = dict.getKey("/Type");
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (type.isNameAndEquals("/Font")) NV_TRY(Font(dict));
    // Fonts named in resources, also those whose dictionary leaves out /Type.
    QPDFObjectHandle resource_fonts = dict.getKey("/Font");
    // In a graphics state /Font is an array, so it is passed over here. A font reached both as an
    // object and through resources is embedded once when applying, because the later look finds
    // the program already there.
    if (resource_fonts.isDictionary()) {
      for (const std::string& name : resource_fonts.getKeys()) {
        QPDFObjectHandle font = resource_fonts.getKey(name);
        if (font.isDictionary()) NV_TRY(Font(font));
      }
    }
    // /EF alone is enough, since a file specification may lack /Type.
    if (type.isNameAndEquals("/Filespec") || dict.getKey("/EF").isDictionary()) FileSpecification(dict);
    if (subtype.isNameAndEquals("/Image")) {
      for (const char* key : {"/Interpolate", "/Alternates", "/OPI"}) {
        QPDFObjectHandle value = dict.getKey(key);
        // Absent keys and an explicit false are fine, so /Interpolate false stays. /Interpolate
        // true is removed, which leaves the default of false.
        if (value.isNull() || (value.isBool() && !value.getBoolValue())) continue;
        Note(fmt::format("an image with {}", key));
        if (apply_) dict.removeKey(key);
      }
    }
    return {};
  }

  // An embedded file states how it relates to the document, has its names in both forms, a
  // media type, and is listed in the catalog's associated files.
  void FileSpecification(QPDFObjectHandle spec) {
    // A specification without /EF points to a file outside the document and is left alone.
    QPDFObjectHandle embedded = spec.getKey("/EF");
    if (!embedded.isDictionary()) return;
    if (!spec.getKey("/AFRelationship").isName()) {
      Note("an embedded file without its relationship to the document");
      if (apply_) spec.replaceKey("/AFRelationship", QPDFObjectHandle::newName("/Unspecified"));
    }
    QPDFObjectHandle f = spec.getKey("/F"), uf = spec.getKey("/UF");
    if (!f.isString() || !uf.isString()) {
      Note("an embedded file without both of its names");
      if (apply_) {
        // The Unicode name is preferred, then /F, then a fixed word. With /F (a.txt) and no /UF,
        // /UF becomes a.txt and /F is kept.
        const std::string name = uf.isString() ? uf.getUTF8Value() : f.isString() ? f.getUTF8Value() : "attachment";
        if (!f.isString()) spec.replaceKey("/F", QPDFObjectHandle::newUnicodeString(name));
        if (!uf.isString()) spec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(name));
      }
    }
    for (const std::string& key : embedded.getKeys()) {
      QPDFObjectHandle stream = embedded.getKey(key);
      if (stream.isStream() && !stream.getDict().getKey("/Subtype").isName()) {
        Note("an embedded file without a media type");
        if (apply_) stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/application#2Foctet-stream"));
      }
    }
    if (spec.isIndirect()) associated_.push_back(spec);
  }

  // The catalog's /AF lists every embedded file's specification.
  void AssociatedFiles(QPDFObjectHandle root) {
    // Specifications are matched by object number. If /AF lists object 5 and the walk collected 5
    // and 8, missing becomes true and 8 alone is appended.
    QPDFObjectHandle listed = root.getKey("/AF");
    std::set<QPDFObjGen> present;
    if (listed.isArray()) {
      for (QPDFObjectHandle item : listed.getArrayAsVector()) {
        if (item.isIndirect()) present.insert(item.getObjGen());
      }
    }
    bool missing = false;
    for (QPDFObjectHandle spec : associated_) missing = missing || !present.contains(spec.getObjGen());
    if (!missing) return;
    Note("an embedded file that is not among the document's associated files");
    if (!apply_) return;
    if (!listed.isArray()) listed = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle spec : associated_) {
      // Inserting into present while appending keeps a specification from being listed twice.
      if (present.insert(spec.getObjGen()).second) listed.appendItem(spec);
    }
    // An existing array was extended in place; this line is what attaches a newly made one.
    root.replaceKey("/AF", listed);
  }

  // When checking, a font without a program is just noted. When applying, a failure of Embed ends
  // the walk, so a document with a font that has no substitute is not converted.
  Status Font(QPDFObjectHandle font) {
    QPDFObjectHandle subtype = font.getKey("/Subtype");
    // Descendant fonts are judged with their composite font.
    if (subtype.isNameAndEquals("/CIDFontType0") || subtype.isNameAndEquals("/CIDFontType2")) return {};
    if (FontIsEmbedded(font)) return {};
    // unparse gives text for any kind of value, so a font without a usable /BaseFont can still be
    // reported.
    Note(fmt::format("font {} is not embedded", font.getKey("/BaseFont").unparse()));
    if (apply_) NV_TRY(fonts_.Embed(font));
    return {};
  }

  // Builds the list of annotations to keep while correcting the kept ones in place. Entries that
  // are no dictionary are left out without a note.
  Status Annotations(QPDFObjectHandle page) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) return {};
    QPDFObjectHandle kept = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
      if (!annot.isDictionary()) continue;
      QPDFObjectHandle subtype = annot.getKey("/Subtype");
      if (subtype.isName() && kForbiddenAnnotations.contains(subtype.getName())) {
        Note(fmt::format("a {} annotation", subtype.getName()));
        continue;
      }
      kept.appendItem(annot);
      // Popups are kept but are exempt from the flag and appearance rules below.
      if (subtype.isNameAndEquals("/Popup")) continue;
      int flags = annot.getKey("/F").isInteger() ? annot.getKey("/F").getIntValueAsInt() : 0;
      // Sets Print and clears the four hiding flags, leaving other bits alone. An absent /F counts
      // as 0 and becomes 4; 2 (Hidden) becomes 4 as well, so a hidden annotation turns visible; 68
      // (64 + 4) stays as it is.
      int wanted = (flags | kPrint) & ~(kInvisible | kHidden | kNoView | kToggleNoView);
      if (flags != wanted) {
        Note("an annotation that is not printed or not shown");
        if (apply_) annot.replaceKey("/F", QPDFObjectHandle::newInteger(wanted));
      }
      // Links need no appearance; the rest get an empty form with a zero-sized box, which
      // satisfies the rule and paints nothing.
      if (!subtype.isNameAndEquals("/Link") && !HasAppearance(annot)) {
        Note("an annotation without appearance");
        if (apply_) {
          QPDFObjectHandle empty = QPDFObjectHandle::newStream(&qpdf_, "");
          empty.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
          empty.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
          empty.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[ 0 0 0 0 ]"));
          QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
          ap.replaceKey("/N", empty);
          annot.replaceKey("/AP", ap);
          // /AS picks among several states; with a single stream in /N there is nothing left to
          // pick.
          annot.removeKey("/AS");
        }
      }
    }
    // Edits to kept annotations went into the shared objects already, so the array is replaced
    // just when its length changed.
    if (apply_ && kept.getArrayNItems() != annots.getArrayNItems()) page.replaceKey("/Annots", kept);
    return {};
  }

  // /N is either one stream or a dictionary of states. With /AS /On, for example, there must be a
  // stream under /On in /N.
  static bool HasAppearance(QPDFObjectHandle annot) {
    QPDFObjectHandle normal = annot.getKey("/AP").getKey("/N");
    if (normal.isStream()) return true;
    // Several states: the chosen one must be there.
    if (!normal.isDictionary()) return false;
    QPDFObjectHandle state = annot.getKey("/AS");
    return state.isName() && normal.getKey(state.getName()).isStream();
  }

  // Handles what hangs on the document as a whole. It runs after the object visits because
  // AssociatedFiles needs their complete list.
  void Catalog() {
    QPDFObjectHandle root = qpdf_.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    if (names.isDictionary() && names.hasKey("/JavaScript")) {
      Note("document JavaScript");
      if (apply_) names.removeKey("/JavaScript");
    }
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary()) {
      if (form.hasKey("/XFA")) {
        Note("an XFA form");
        if (apply_) form.removeKey("/XFA");
      }
      QPDFObjectHandle need = form.getKey("/NeedAppearances");
      // An explicit false asks for nothing and is left in place.
      if (need.isBool() && need.getBoolValue()) {
        Note("a form that asks for appearances");
        if (apply_) form.removeKey("/NeedAppearances");
      }
    }
    if (!HasOutputIntent(root)) {
      Note("no PDF/A output intent");
      if (apply_) AddOutputIntent(root);
    }
    AssociatedFiles(root);
    if (root.hasKey("/Perms")) {
      // A certification no longer holds for a rewritten file.
      Note("permissions");
      if (apply_) root.removeKey("/Perms");
    }
  }

  // Both conditions must hold in the same intent: one that names its output condition without
  // embedding a profile does not count.
  static bool HasOutputIntent(QPDFObjectHandle root) {
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    if (!intents.isArray()) return false;
    for (QPDFObjectHandle intent : intents.getArrayAsVector()) {
      if (intent.getKey("/S").isNameAndEquals("/GTS_PDFA1") && intent.getKey("/DestOutputProfile").isStream()) {
        return true;
      }
    }
    return false;
  }

  void AddOutputIntent(QPDFObjectHandle root) {
    QPDFObjectHandle profile = QPDFObjectHandle::newStream(&qpdf_, std::string(SrgbProfile()));
    // /N is the profile's number of colour components, three for RGB; it has to match the profile
    // data.
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::parse(
        "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
        "/Info (sRGB IEC61966-2.1) /RegistryName (http://www.color.org) >>");
    intent.replaceKey("/DestOutputProfile", profile);
    // Intents for other standards stay; PDF/A readers look for theirs.
    QPDFObjectHandle intents = root.getKey("/OutputIntents");
    if (!intents.isArray()) intents = QPDFObjectHandle::newArray();
    intents.appendItem(qpdf_.makeIndirectObject(intent));
    root.replaceKey("/OutputIntents", intents);
  }

  QPDF& qpdf_;
  // Notes are made either way; this flag decides whether the document is changed too.
  bool apply_;
  FontSubstitutes fonts_;
  std::set<QPDFObjGen> seen_;
  std::vector<QPDFObjectHandle> associated_;  // embedded files' specifications
};

// A missing stream or one that cannot be decoded gives empty text, not an error, so the check can
// go on to its other tests.
std::string MetadataText(QPDFObjectHandle root) {
  QPDFObjectHandle metadata = root.getKey("/Metadata");
  if (!metadata.isStream()) return {};
  try {
    auto data = metadata.getStreamData(qpdf_dl_all);
    // The length is passed along because the buffer has no terminating zero.
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// An empty result means the document conforms, and ConvertWithLibrary then returns its bytes
// unchanged. Hence whatever stops the check must leave an entry: a failed walk and an exception
// are both added as problems.
std::vector<std::string> PdfA3BProblems(QPDF& qpdf, bool encrypted) {
  std::vector<std::string> problems;
  try {
    if (encrypted) problems.push_back("encryption");
    PdfaClaim claim = ReadPdfaClaim(MetadataText(qpdf.getRoot()));
    if (claim.part != kPart || claim.conformance != kConformance) problems.push_back("no PDF/A-3B identification");
    // ApplyPdfA3B does not add an identifier, because QPDFWriter generates /ID when it writes the
    // file.
    if (!qpdf.getTrailer().getKey("/ID").isArray()) problems.push_back("no file identifier");
    ProfileWalk walk(qpdf, false);
    if (auto ran = walk.Run(); !ran) problems.push_back(ran.error().Text());
    // Notes made before a failed walk stopped are still reported, after the failure itself.
    problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
    for (const std::string& family : UncoveredDeviceColour(qpdf, OutputIntentComponents(qpdf))) {
      problems.push_back(family + " that the output intent does not cover");
    }
    for (const std::string& entry :
         InfoEntriesMissingFromXmp(qpdf.getTrailer().getKey("/Info"), MetadataText(qpdf.getRoot()))) {
      problems.push_back("document information " + entry + " that the metadata does not repeat");
    }
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  return problems;
}

// Edits happen in place and are not undone on failure, so the document should not be written after
// an error. The walk comes first, then the colour test, and the metadata last, once the
// information it repeats is final.
Status ApplyPdfA3B(QPDF& qpdf, std::chrono::system_clock::time_point now) {
  try {
    ProfileWalk walk(qpdf, true);
    NV_TRY(walk.Run());
    // Colours cannot be converted here: device colour the output intent does not cover is
    // left to the Ghostscript conversion, which converts colours.
    if (auto uncovered = UncoveredDeviceColour(qpdf, OutputIntentComponents(qpdf)); !uncovered.empty()) {
      return Fail(
          fmt::format("the document paints in {}, which its output intent does not cover (convert it with "
                      "Ghostscript, which converts colours)",
                      fmt::join(uncovered, " and ")));
    }

    QPDFObjectHandle trailer = qpdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
      info = qpdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    // One date string serves both /ModDate and the packet, so the two cannot differ.
    std::string date = PdfDate(now);
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
    // Entries the metadata has to repeat but cannot (dates that are no dates) go; trapping is
    // not described in the metadata either.
    QPDFObjectHandle created = info.getKey("/CreationDate");
    // A string is removed when XmpDate cannot read it, a value of another type whenever the key
    // exists; an absent key needs nothing.
    if (created.isString() ? !XmpDate(created.getUTF8Value()) : info.hasKey("/CreationDate")) {
      info.removeKey("/CreationDate");
    }
    info.removeKey("/Trapped");

    // Built after the edits to info above; an earlier packet could repeat entries that have since
    // been removed.
    std::string packet = XmpPacket(info, kPart, kConformance, *XmpDate(date));
    QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&qpdf, packet);
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    // The old metadata is replaced as a whole, so nothing else it held is carried over.
    qpdf.getRoot().replaceKey("/Metadata", metadata);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

// Expects a document ApplyPdfA3B has already changed; it makes no conformance test of its own.
Result<std::string> WritePdfA(const Context& ctx, const syntax::Document& document) {
  try {
    syntax::WrittenBytes buffer;
    // The parsed size serves as an estimate of the output size, and a failed reservation ends the
    // call before any writing.
    NV_TRY(buffer.Reserve(document.ParsedSize()));
    QPDFWriter writer(document.Qpdf());
    // QPDFWriter keeps the encryption of its input by default, which PDF/A forbids.
    writer.setPreserveEncryption(false);
    // Together with compression this turns LZW streams, which PDF/A does not allow, into Flate.
    // JPEG image data is not decoded at this level and keeps its quality.
    writer.setDecodeLevel(qpdf_dl_generalized);
    writer.setCompressStreams(true);
    // Embedded OpenType font programs need PDF 1.6; the profile builds on PDF 1.7.
    writer.setMinimumPDFVersion("1.7");
    NV_TRY(syntax::WriteWhole(ctx, document, writer, buffer));
    return buffer.Take();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvanta::pdf::pdfa
