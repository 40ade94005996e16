#pragma once
// The objects a document's trailer reaches: what readers and writers of the document use. An
// object nothing reachable refers to (an object left behind by an earlier edit, the dictionary of
// a linearized file's first page) is read by no command and dropped by a rewrite.
#include <map>
#include <optional>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// Every indirect object the trailer reaches through dictionaries, arrays and stream
// dictionaries (a stream's /Length included), and every object stream that holds one of them.
// A reference counts whatever it leads to: one to an object qpdf could not read, or to no
// object at all, names an object the document uses. The walk keeps a stack of its own, so
// nesting of any depth costs no recursion, and visits each object once; it fails only when
// `ctx` is done.
Result<std::set<QPDFObjGen>> ReachableObjects(const Context& ctx, QPDF& q);
// The same with qpdf's cross-reference table at hand.
Result<std::set<QPDFObjGen>> ReachableObjects(const Context& ctx, QPDF& q,
                                              const std::map<QPDFObjGen, QPDFXRefEntry>& table);

// Whether objects are used: reached from the trailer (ReachableObjects, walked when first
// asked), or a stream of cross-reference data, which every object is found by though nothing
// refers to it. Asks nothing of qpdf that it has not read already.
class Reach {
 public:
  // `table`: qpdf's cross-reference table, which must outlive it.
  Reach(QPDF& q, const std::map<QPDFObjGen, QPDFXRefEntry>& table) : q_(q), table_(table) {}
  // True when any of `objects` is used. Fails only when `ctx` is done.
  Result<bool> Any(const Context& ctx, const std::set<QPDFObjGen>& objects);

 private:
  QPDF& q_;
  const std::map<QPDFObjGen, QPDFXRefEntry>& table_;
  std::optional<std::set<QPDFObjGen>> reached_;
};

}  // namespace norvanta::pdf::syntax
