#include "pdf/syntax/reachable.hpp"

#include <cstddef>
#include <map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::syntax {

Result<std::set<QPDFObjGen>> ReachableObjects(const Context& ctx, QPDF& q) {
  return ReachableObjects(ctx, q, q.getXRefTable());
}

Result<std::set<QPDFObjGen>> ReachableObjects(const Context& ctx, QPDF& q,
                                              const std::map<QPDFObjGen, QPDFXRefEntry>& table) {
  std::set<QPDFObjGen> reached;
  std::vector<QPDFObjectHandle> todo{q.getTrailer()};
  auto reach = [&](QPDFObjGen og) {
    if (!reached.insert(og).second) return false;
    // An object kept in an object stream is read through it.
    if (auto entry = table.find(og); entry != table.end() && entry->second.getType() == 2) {
      const QPDFObjGen stream(entry->second.getObjStreamNumber(), 0);
      if (!reached.contains(stream)) todo.push_back(q.getObject(stream));
    }
    return true;
  };
  for (size_t step = 0; !todo.empty(); ++step) {
    if (step % 1024 == 0 && ctx.Done()) return Fail(ctx.Error());
    QPDFObjectHandle value = todo.back();
    todo.pop_back();
    if (value.isIndirect() && !reach(value.getObjGen())) continue;
    if (value.isStream()) {
      todo.push_back(value.getDict());
    } else if (value.isArray()) {
      for (QPDFObjectHandle& item : value.aitems()) todo.push_back(item);
    } else if (value.isDictionary()) {
      // getDictAsMap, not ditems: a key whose value reads as null (an object qpdf could not
      // read, a reference to none) still refers to it.
      for (auto& [key, item] : value.getDictAsMap()) todo.push_back(item);
    }
  }
  return reached;
}

}  // namespace norvanta::pdf::syntax

namespace norvanta::pdf::syntax {

Result<bool> Reach::Any(const Context& ctx, const std::set<QPDFObjGen>& objects) {
  if (objects.empty()) return false;
  if (!reached_) reached_ = NV_TRY(ReachableObjects(ctx, q_, table_));
  for (QPDFObjGen og : objects) {
    if (reached_->contains(og)) return true;
    // Only an object the file holds itself can be cross-reference data, and qpdf has read it.
    auto entry = table_.find(og);
    if (entry == table_.end() || entry->second.getType() != 1) continue;
    QPDFObjectHandle obj = q_.getObject(og);
    if (obj.isStream() && obj.getDict().getKey("/Type").isNameAndEquals("/XRef")) return true;
  }
  return false;
}

}  // namespace norvanta::pdf::syntax
