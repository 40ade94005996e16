#pragma once
// An opened PDF document: the original bytes plus qpdf's object model of them.
//
// A document can also be opened straight from a seekable stream (OpenStream): qpdf then reads
// the stream as it needs bytes, and no copy of the file is held. Such a document has no bytes
// of its own, so it can't take an incremental update; it suits reading and full rewrites.
//
// Opening reads the whole structure (every object of the cross-reference table is resolved),
// so damage that qpdf can only get past by rebuilding the cross-reference table is found here,
// not halfway through a later step. The bytes stay owned by the document and unchanged: the
// incremental-update writer (update_writer.hpp) appends to exactly these bytes.
//
// Encrypted documents are opened with the empty user password only; any other document fails
// with `WrongPassword`. qpdf's warnings are collected, never printed, each taken after the object
// whose reading raised it, and judged by what was lost (read_losses.hpp): those that say qpdf left
// out something the document uses, or read it as something else (an object nested deeper than
// its bound or one it could not read, both read as null; a key it made up; a token taken for a
// text; a value it let another override; bytes it passed over), are what ReadWhole refuses. A note
// on form (white space around keywords, an empty object, a missing "endobj" after a value read
// whole) and a warning raised while qpdf read only objects nothing the trailer reaches are no
// loss. ReadWhole refuses a document that readers read two ways too (two_readings.hpp: an object stream listing an
// object twice, a rebuilt file holding an object twice or trailers that name different
// catalogs), with different contents. Whatever decides on a document's signatures or
// certification, or writes it again, asks ReadWhole first, so that nothing qpdf dropped, and no
// reading of qpdf's alone, is ever taken for the document.
//
// A Document is a cheap handle: copies share the same qpdf object. qpdf is not thread-safe, so
// one opened document is used by one thread at a time.
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/read_losses.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// Sentinels, compared with errors::Is.
extern const Err WrongPassword;  // "wrong password": encrypted with a non-empty user password
extern const Err NotPdf;         // "not a PDF document": no "%PDF-" header near the start

// How many of a document's first bytes show whether it is a PDF at all: the "%PDF-" header
// starts within the first kilobyte, where readers look for it.
inline constexpr std::size_t kHeaderSearchBytes = 1028;

// False when `start`, a document's first kHeaderSearchBytes bytes (or all of a shorter one), holds
// no "%PDF-" header: the document is no PDF, and opening it would fail with NotPdf.
bool StartsAsPdf(std::string_view start);

class Document {
 public:
  // Opens a document from its bytes. Errors: NotPdf, WrongPassword, or qpdf's own message when
  // the file can't be read even with repair.
  static Result<Document> Open(const Context& ctx, std::string bytes);
  // Opens a document from bytes the caller keeps a handle to. They must stay unchanged for as
  // long as the document (any copy of it, any object taken from it) lives; once it is gone the
  // caller may append an update (IncrementalUpdate::WriteAppendix) to them in place.
  static Result<Document> Open(const Context& ctx, std::shared_ptr<const std::string> bytes);
  // Opens the document held by `in` from its start to its end, read as qpdf needs it. `in`
  // must be seekable and outlive the document (and every object taken from it). Errors as
  // Open, or the stream's failure to seek or read.
  static Result<Document> OpenStream(const Context& ctx, std::istream& in);

  // qpdf's model of the document. Changes made through it are what the update writer appends.
  QPDF& Qpdf() const { return *state_->qpdf; }

  // The bytes the document was opened from, unchanged; empty when it was opened from a stream.
  const std::string& Bytes() const { return *state_->bytes; }
  // False when the document was opened from a stream (and Bytes() is empty).
  bool HoldsBytes() const { return state_->holds_bytes; }
  // How many of Bytes() qpdf was given: white space and NUL bytes after the last %%EOF, which
  // readers ignore, are left out (qpdf looks for startxref only near the end of its input).
  size_t ParsedSize() const { return state_->parsed_size; }

  bool Encrypted() const { return state_->encrypted; }

  // True when qpdf had to rebuild the cross-reference table to read the file.
  bool Repaired() const { return state_->repaired; }
  // qpdf's warnings while opening (damage it worked around), as text.
  const std::vector<std::string>& Warnings() const { return state_->warnings; }
  // The objects qpdf was reading when it raised those warnings: objects it may have read only by
  // working around damage, which a reader may read otherwise once the file changes.
  const std::set<QPDFObjGen>& DamagedObjects() const { return state_->damaged; }
  // What qpdf did not read as the file holds it, of what the document uses, one text a warning
  // ("object 4 0 (offset 5382): ignoring excessively deeply nested data structure"); empty when
  // nothing was lost (read_losses.hpp).
  const std::vector<std::string>& NotRead() const { return state_->not_read; }
  // How readers may read what the document uses otherwise than qpdf did, one text a way ("object
  // 1 0 is listed twice in object stream 10, with different contents"); empty when they all read
  // it alike (two_readings.hpp).
  const std::vector<std::string>& TwoWays() const { return state_->two_ways; }
  // Fails when NotRead() is not empty, naming the first of them: "the document cannot be read
  // whole: ...", or else when TwoWays() is not empty, naming the first of them: "the document can
  // be read two ways: ...", and, for a document opened from a stream, when a read of the stream
  // has failed since (qpdf gives up the data of a stream it writes quietly: a rewrite asks again once
  // written). Asked before signatures or certification are decided and before the document is
  // written again.
  Status ReadWhole() const;

  // True when the document holds a signature: a signature dictionary (one with /ByteRange and
  // /Contents), directly or as the value of a /Sig field. An empty signature field doesn't
  // count. Walks every object; meant for checks, not for hot paths.
  bool CarriesSignatures() const;

  // True when qpdf rebuilt the cross-reference table of a document that holds a signature (as
  // found when it was opened). Such a document must never be updated incrementally.
  bool RepairedWithSignatures() const { return state_->repaired_with_signatures; }

  // The highest object number of the file as opened (objects made later are numbered above it).
  int HighestObjectNumber() const { return state_->highest_object; }
  // Offset of the header in Bytes(): the first "%PDF-" with a version number, as qpdf finds it
  // (0 when no "%PDF-" has one); qpdf counts file offsets from there.
  size_t HeaderOffset() const { return state_->header_offset; }

  struct State {
    std::shared_ptr<const std::string> bytes;
    bool holds_bytes = false;
    size_t parsed_size = 0;
    std::shared_ptr<QPDF> qpdf;
    bool encrypted = false;
    bool repaired = false;
    bool repaired_with_signatures = false;
    std::vector<std::string> warnings;
    std::set<QPDFObjGen> damaged;
    std::vector<std::string> not_read;
    std::vector<std::string> two_ways;
    std::shared_ptr<std::string> source_failure = std::make_shared<std::string>();  // the first failed read
    int highest_object = 0;
    size_t header_offset = 0;
  };

 private:
  // Opens with `process` (which hands qpdf its input) and reads the whole structure; `input`
  // gives the input's bytes at qpdf's offsets, where a warning's verdict depends on them.
  static Result<Document> Load(const Context& ctx, std::shared_ptr<State> state,
                               const std::function<void(QPDF&)>& process, const InputBytes& input);
  explicit Document(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace norvanta::pdf::syntax
