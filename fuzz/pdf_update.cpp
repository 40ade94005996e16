// Incremental updates: every object of the document is rewritten, a key is set in the document
// information, a signature dictionary with reserved /Contents and /ByteRange is added and its
// placeholders patched. The output must start with the input, open again, and give back every
// object, the new key and the patched contents.
#include <set>

#include <qpdf/QPDF.hh>

#include "fuzz_support.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"

namespace {

using namespace norvanta;
using pdf::syntax::Document;
using pdf::syntax::IncrementalUpdate;

constexpr char kKey[] = "/FuzzUpdate";
constexpr char kValue[] = "updated \xc3\xbc";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::Text(data, size));
  auto doc = Document::Open(Context(), input);
  if (!doc) return 0;
  QPDF& q = doc->Qpdf();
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

  auto again = Document::Open(Context(), bytes);
  fuzz::Require(again.has_value(), "the update opens",
                again ? std::string_view() : std::string_view(again.error().Text()));
  QPDF& r = again->Qpdf();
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
