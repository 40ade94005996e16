#pragma once
// Documents that readers read two ways.
//
// Where a file holds two candidates for one thing, each reader takes one by its own rules, and a
// signature or a certification that one reader sees may be absent to another. What the program
// decides from signatures and certification would then hold for qpdf's reading only:
//  - an object stream that lists an object's number twice: qpdf reads the last occurrence,
//    readers that go by the index of the cross-reference data read the one there;
//  - a file whose cross-reference table had to be rebuilt, where each reader rebuilds it its own
//    way: an object defined twice ("N G obj" with the same numbers, twice) may be read as either
//    definition, and of trailers that name different catalogs (or different encryption) qpdf
//    takes the first and other readers the last.
// Two occurrences with the same contents read alike, and so does a file whose cross-reference
// data is sound (it says which definition is meant).
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

#include "pdf/syntax/reachable.hpp"
#include "pdf/syntax/read_losses.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// The ways in which readers may read, otherwise than qpdf, what the trailer reaches, each as the
// user reads it ("object 1 0 is listed twice in object stream 10, with different contents"); empty
// when every reader reads it alike. `table` is qpdf's cross-reference table. `rebuilt`: qpdf rebuilt the
// cross-reference table, so the file's objects and trailers are looked for as a rebuilding reader finds them (`input`
// gives the file's bytes). A candidate too large to compare within a bound reads two ways. Fails only when `ctx` is
// done.
Result<std::vector<std::string>> TwoWayReadings(const Context& ctx, QPDF& q,
                                                const std::map<QPDFObjGen, QPDFXRefEntry>& table,
                                                const InputBytes& input, bool rebuilt, Reach& reach);

}  // namespace norvanta::pdf::syntax
