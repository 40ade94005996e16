#pragma once
// What qpdf lost while reading a document, judged from its warnings.
//
// qpdf reads damaged and quirky files by working around what it finds, and says so in a warning.
// A warning is a symptom, not a verdict: what counts is whether something the file holds was
// passed over, dropped, replaced or made up, and whether anything the document uses is touched.
// This is the one place that decides it (the rules, each with its reason, are in
// read_losses.cpp):
//  - repairs that keep everything (a rebuilt cross-reference table, a stream's length found by
//    its "endstream", the free list's head listed in use at offset 0), quirks of white space and
//    line ends around keywords, an empty object (null, as every reader takes it), a missing
//    "endobj" where the object's value was read whole and what follows begins the next object or
//    the cross-reference section, and a key a dictionary holds more than once with the same value
//    each time (duplicate_keys.hpp), lose nothing;
//  - any other warning loses nothing the document uses when it is about an object that nothing
//    the trailer reaches refers to: no command reads it, and a rewrite drops it;
//  - every other warning may mean loss (an object nested past qpdf's bound or one it could not
//    read, both read as null; a key it made up; a key held more than once with different values;
//    a token read as a text; bytes passed over before "endobj"), and the document is not read
//    whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjGen.hh>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// The object a warning is about, when it names one: in its object ("object 4 0", or
// "document, object 4 0 at offset 227") or at the start of its text ("object 4/0: error reading
// object: ...", "object 5 0 not found in file after regenerating cross reference table").
std::optional<QPDFObjGen> WarnedObject(const QPDFExc& warning);

// Up to `count` of the input's bytes from `offset`, counted as qpdf counts offsets (from the
// header): fewer at the input's end, none when they cannot be read.
using InputBytes = std::function<std::string(int64_t offset, size_t count)>;

// The warnings that say something the document uses was not read as the file holds it, in
// qpdf's order, each as the user reads it ("object 4 0 (offset 5382): ignoring excessively deeply
// nested data structure"); empty when nothing was lost. The objects the trailer reaches are
// walked only when a warning's verdict depends on them. Fails only when `ctx` is done.
Result<std::vector<std::string>> Losses(const Context& ctx, QPDF& q, const std::vector<QPDFExc>& warnings,
                                        const InputBytes& input);

}  // namespace norvanta::pdf::syntax
