// Incremental updates: every object of the document is rewritten, a key is set in the document
// information, a signature dictionary with reserved /Contents and /ByteRange is added and its
// placeholders patched. The output must start with the input and open again without a repair
// (damaged inputs included: the update chains to what readers read, or lists everything), with
// the input's page count and encryption, giving back every object, the new key and the patched
// contents; poppler opens it without an error wherever it opened the input.
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fuzz_support.hpp"
#include "input_memory.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "support/external_tool.hpp"

namespace {

using namespace norvanta;
using pdf::syntax::Document;
using pdf::syntax::IncrementalUpdate;

constexpr char kKey[] = "/FuzzUpdate";
constexpr char kValue[] = "updated \xc3\xbc";

// The page count and the encryption revision as qpdf reads them (-1: no page tree qpdf can walk).
std::pair<int, int> PagesAndRevision(QPDF& q) {
  int pages = -1;
  try {
    pages = static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
  } catch (const std::exception&) {
  }
  int revision = 0, permissions = 0;
  if (!q.isEncrypted(revision, permissions)) revision = 0;
  return {pages, revision};
}

// True when poppler's pdfinfo opens the bytes and reports no error.
bool PopplerOpens(std::string_view bytes) {
  static norvanta::test_support::ScratchDir dir;
  const auto file = dir.Put("doc.pdf", bytes);
  const auto run = norvanta::test_support::RunTool({"pdfinfo", file.string()});
  return run.status == 0 && run.errors.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const norvanta::fuzz::InputMemory memory;
  const std::string input(fuzz::Text(data, size));
  auto doc = Document::Open(Context(), input);
  if (!doc) return 0;
  QPDF& q = doc->Qpdf();
  const auto [pages, revision] = PagesAndRevision(q);
  std::vector<std::pair<QPDFObjGen, std::string>> before;
  IncrementalUpdate update(*doc);
  try {
    std::set<int> numbers;
    bool renumbered = false;
    for (QPDFObjectHandle obj : q.getAllObjects()) {
      renumbered = !numbers.insert(obj.getObjectID()).second || renumbered;
      renumbered = renumbered || ((obj.getObjectID() < 1 || obj.getGeneration() < 0) && !obj.isNull());
      if (!obj.isStream()) before.emplace_back(obj.getObjGen(), obj.unparseResolved());
      (void)update.MarkChanged(obj);
    }
    // A rebuilt table can hold one object number under several generations, or objects under
    // numbers below 1; a cross-reference section holds one generation per number from 1 up, so
    // the update writes the others, and every object referring to them, under new numbers:
    // their values no longer compare by number.
    if (renumbered) before.clear();
  } catch (const std::exception&) {
    return 0;  // qpdf's own walk of a damaged file, not the update
  }
  auto info = update.Info();
  if (!info) return 0;
  info->replaceKey(kKey, QPDFObjectHandle::newUnicodeString(kValue));
  QPDFObjectHandle sig;
  try {
    sig = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  } catch (const std::exception&) {
    return 0;  // no object number left above the file's highest (qpdf refuses), not the update
  }
  sig.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
  sig.replaceKey("/Contents", QPDFObjectHandle::newString(""));
  sig.replaceKey("/ByteRange", QPDFObjectHandle::newArray());
  info->replaceKey("/FuzzSig", sig);
  auto contents = update.Reserve(sig, "/Contents", pdf::syntax::HexPlaceholder(8));
  auto range = update.Reserve(sig, "/ByteRange", pdf::syntax::ByteRangePlaceholder());
  fuzz::Require(contents && range, "reserving values in a new dictionary");
  auto out = update.Write(Context());
  if (!out) return 0;

  std::string& bytes = out->bytes;
  fuzz::Require(bytes.compare(0, input.size(), input) == 0, "the input is a prefix of the update");
  const auto& spans = out->spans;
  fuzz::Require(spans.size() == 2, "two reserved spans");
  for (const auto& span : spans) {
    fuzz::Require(span.start >= static_cast<int64_t>(input.size()) && span.start < span.end &&
                      span.end <= static_cast<int64_t>(bytes.size()),
                  "reserved spans lie in the update");
  }
  fuzz::Require(static_cast<bool>(pdf::syntax::PatchByteRange(bytes, spans[*range], spans[*contents])),
                "patching the byte range");
  fuzz::Require(static_cast<bool>(pdf::syntax::PatchHex(bytes, spans[*contents], "c0ffee")), "patching the contents");

  const auto judging = fuzz::InputMemory::Judging();
  auto again = Document::Open(Context(), bytes);
  fuzz::Require(again.has_value(), "the update opens",
                again ? std::string_view() : std::string_view(again.error().Text()));
  fuzz::Require(!again->Repaired(), "the update opens without a repair");
  QPDF& r = again->Qpdf();
  const auto [pages_now, revision_now] = PagesAndRevision(r);
  // Where qpdf can walk the input's page tree at all.
  if (pages >= 0) fuzz::Require(pages_now == pages, "the update has the input's pages");
  fuzz::Require(revision_now == revision, "the update keeps the input's encryption");
  if (PopplerOpens(input)) fuzz::Require(PopplerOpens(bytes), "poppler opens the update as it opened the input");
  try {
    QPDFObjectHandle read_info = r.getTrailer().getKey("/Info");
    fuzz::Require(read_info.getKey(kKey).getUTF8Value() == kValue, "the new key reads back",
                  read_info.unparseResolved());
    QPDFObjectHandle read_sig = read_info.getKey("/FuzzSig");
    fuzz::Require(read_sig.getKey("/Contents").getStringValue() == std::string("c0ffee\0\0", 8),
                  "the patched contents read back", read_sig.unparseResolved());
    for (const auto& [og, text] : before) {
      if (og == read_info.getObjGen()) continue;
      const std::string now = r.getObject(og).unparseResolved();
      fuzz::Require(now == text, "every object reads back unchanged",
                    og.unparse(' ') + ": " + text + "\n   now: " + now);
    }
  } catch (const std::exception& e) {
    fuzz::Require(false, "reading the update back", e.what());
  }
  return 0;
}
