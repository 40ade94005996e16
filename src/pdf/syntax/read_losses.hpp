#pragma once
// What qpdf lost while reading a document, judged from its warnings.
//
// qpdf reads damaged and quirky files by working around what it finds, and says so in a warning.
// A warning is a symptom, not a verdict: what counts is whether something the file holds was
// passed over, dropped, replaced or made up, and whether anything the document uses is touched.
// Which objects a warning touches is known from what qpdf was reading when it raised it, never
// from its words (which name whatever qpdf read last: an object stream that cannot be read is
// reported under the object read before it). This is the one place that decides it (the rules,
// each with its reason, are in read_losses.cpp):
//  - repairs that keep everything (a rebuilt cross-reference table, a stream's length found by
//    its "endstream"), quirks of white space and line ends around keywords, an empty object
//    (null, as every reader takes it), a missing "endobj" where the object's value was read whole
//    and what follows begins the next object or the cross-reference section, and a key a
//    dictionary holds more than once with the same value each time (duplicate_keys.hpp), lose
//    nothing;
//  - any other warning loses nothing the document uses when it was raised while qpdf read objects
//    that nothing the trailer reaches refers to: no command reads them, and a rewrite drops them;
//  - every other warning may mean loss (an object nested past qpdf's bound or one it could not
//    read, both read as null; a key it made up; a key held more than once with different values;
//    a token read as a text; bytes passed over before "endobj"), and the document is not read
//    whole. So does a warning raised while qpdf read the file's structure (its cross-reference
//    data, its trailer, a table it rebuilt), which concerns everything the trailer reaches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjGen.hh>

#include "pdf/syntax/reachable.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// A warning of qpdf's, with what qpdf was reading when it raised it.
struct ReadNote {
  QPDFExc warning;
  // The object qpdf was resolving and what it read in the same step: the object stream that
  // holds it with every object that stream holds (qpdf reads them all at once, and a note on the
  // stream concerns each of them), and a stream's /Length kept in another object. Shared by every
  // note of the step: an object stream's members, thousands of them, may each raise one.
  std::shared_ptr<const std::set<QPDFObjGen>> objects;
  // Raised while qpdf read the file's structure: opening it (its cross-reference data, its
  // trailer, the encryption), or a cross-reference table it rebuilt on the way. Such a warning
  // concerns what the trailer reaches.
  bool structure = false;
};

// What a warning is about, as its kind tells (not which object it names):
enum class NoteAbout {
  kTable,          // the cross-reference data, which qpdf had to rebuild: no object's value
  kObjectMissing,  // the object qpdf was resolving, which the rebuilt table does not hold
  kReading,        // what qpdf was reading when it raised it
};
NoteAbout AboutOf(const QPDFExc& warning);

// Up to `count` of the input's bytes from `offset`, counted as qpdf counts offsets (from the
// header): fewer at the input's end, none when they cannot be read.
using InputBytes = std::function<std::string(int64_t offset, size_t count)>;

// The warnings that say something the document uses was not read as the file holds it, in
// qpdf's order, each as the user reads it ("object 4 0 (offset 5382): ignoring excessively deeply
// nested data structure"); empty when nothing was lost. Fails only when `ctx` is done.
Result<std::vector<std::string>> Losses(const Context& ctx, QPDF& q, const std::vector<ReadNote>& notes,
                                        const InputBytes& input, Reach& reach);

}  // namespace norvanta::pdf::syntax
