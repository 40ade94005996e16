#pragma once
// Incremental updates: the document's bytes stay an exact prefix of the output, and only the
// objects the update touches are appended, followed by a cross-reference section and trailer.
//
// What gets written:
//  - every object marked with MarkChanged (keeping its number and generation), in its current
//    state in qpdf's model;
//  - every object made after opening (QPDF::makeIndirectObject, directly or through qpdf's
//    helpers); these are numbered above every object of the file;
//  - a classic xref table + trailer when the file's last cross-reference section is a table,
//    an xref stream when it is a stream. The trailer carries /Size, /Prev (the file's last
//    startxref), /Root, /Info, /Encrypt and /ID (unchanged) from qpdf's current trailer.
//    /Size is never below the file's own; an update that would need one beyond the largest PDF
//    integer (2^31 - 1) fails. An xref stream's fields are as wide as their values (a file can
//    list generations past 65535); a table's entries hold five digits of generation, and an
//    update whose table would need more fails.
// Unchanged objects are never read back or serialized, so an update costs in proportion to
// what it changes, unless objects have to be renumbered (below). WriteAppendix gives the update
// alone, to be appended to the input's bytes where they are; Write copies them in front of it.
//
// Encrypted documents: strings and streams of the written objects are encrypted with the
// document's key for their object number and generation, by the document's string and stream
// methods (RC4, AES-128 or AES-256). Reserved values (below) are written as given, unencrypted.
//
// Reserved values: Reserve(dict, key, text) writes `text` verbatim as the value of `key` in an
// indirect dictionary and reports where it landed in the output. This is how a signature's
// /Contents placeholder and its /ByteRange are written so they can be patched in place.
//
// Repaired documents (qpdf rebuilt the xref table): the old sections can't be trusted, so the
// update's section lists every object of the rebuilt table and has no /Prev.
//
// One object number under several generations (a rebuilt table can hold them all, and an
// object can be changed under a generation the file no longer lists): a cross-reference
// section holds one generation per number, so the highest keeps the number and the others that
// the update lists are written under new numbers, with every object that refers to them
// rewritten to refer to the new ones. A repaired
// document that carries signatures is refused: rewriting its cross-reference would change
// what the existing signatures cover.
//
// An update that writes no object returns the input unchanged.
//
// One update per opened document: Write (or WriteAppendix) may succeed only once. To add a further update, open
// the output as a new Document.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// A half-open range [start, end) of absolute byte offsets in a file.
struct ByteSpan {
  int64_t start = 0;
  int64_t end = 0;
  int64_t size() const { return end - start; }
  bool operator==(const ByteSpan&) const = default;
};

class IncrementalUpdate {
 public:
  explicit IncrementalUpdate(Document doc);

  const Document& Doc() const { return doc_; }
  QPDF& Qpdf() const { return doc_.Qpdf(); }

  // Records that an existing indirect object was changed through qpdf, so it is written.
  // Objects made after opening need no marking. Objects numbered below 1 (qpdf holds them for
  // references such as "-1 0 R" in a damaged file) are never written: marking one is a no-op
  // while it reads as null, as it did in the file, and fails when it was given a value.
  Status MarkChanged(QPDFObjectHandle obj);

  // The document information dictionary, marked as changed; made (as a new indirect object
  // set as the trailer's /Info) when the document has none.
  Result<QPDFObjectHandle> Info();

  // Writes `text` verbatim (not encrypted) as the value of `key` in the indirect dictionary
  // `dict`, which must be written by this update. Returns the index of its span in
  // Output::spans. The dictionary should hold `key` (any value) so readers of the model see it.
  Result<size_t> Reserve(QPDFObjectHandle dict, std::string key, std::string text);

  // The update alone: the bytes that follow the input's (Doc().Bytes()) in the output, a line
  // break first when the input doesn't end in one; none when the update writes no object.
  struct Appendix {
    std::string bytes;
    std::vector<ByteSpan> spans;  // reserved values, by Reserve's index, as offsets in the output
  };
  Result<Appendix> WriteAppendix(const Context& ctx);

  // The input's bytes followed by the appendix.
  struct Output {
    std::string bytes;            // the input bytes followed by the update
    std::vector<ByteSpan> spans;  // reserved values, by Reserve's index
  };
  Result<Output> Write(const Context& ctx);

  // A value written verbatim in place of a dictionary entry (see Reserve).
  struct Reservation {
    std::string key;
    std::string text;
    size_t index;
  };

 private:
  Document doc_;
  std::set<QPDFObjGen> changed_;
  std::map<QPDFObjGen, std::vector<Reservation>> reserved_;
  size_t reservation_count_ = 0;
  bool written_ = false;
};

// The bytes a document was opened from (Document::Open with a handle kept) followed by an
// update's appendix: appended where they lie, without a copy, when `bytes` is the last handle
// to them (the document is gone); appended to a copy otherwise. Room that the bytes move to is
// weighed first (AppendWeighed).
Result<std::string> AppendUpdate(std::shared_ptr<std::string> bytes, std::string_view appendix);

// Appends `appendix` to a document's bytes: where they lie when their room holds it, else once
// they have moved to room for both, weighed against the memory account before it is taken
// (memory::ReserveWeighed). Fails with the account's refusal, `bytes` unchanged.
Status AppendWeighed(std::string& bytes, std::string_view appendix);

// "<" + 2n zeros + ">": a hex string placeholder for n bytes.
std::string HexPlaceholder(size_t n);
// A fixed-width "[0 0 0 0    ]" placeholder that PatchByteRange can fill with any file offsets.
std::string ByteRangePlaceholder();

// Fills the /ByteRange placeholder at `byte_range` so the signed ranges are the whole file
// except `contents` (the /Contents value with its brackets).
Status PatchByteRange(std::string& bytes, ByteSpan byte_range, ByteSpan contents);
// Writes `value` as a hex string padded with zeros over the placeholder at `span`, brackets
// included; fails when it doesn't fit.
Status PatchHex(std::string& bytes, ByteSpan span, std::string_view value);

}  // namespace norvanta::pdf::syntax
