#pragma once
// Sequential list mapping: TryMap and TryMapIdx call a function that may fail on
// each item in order and stop at the first failure.
//
//   Result<std::vector<Cert>> certs = slice::TryMap(texts, [](const std::string& t) { return ParseCert(t); });
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::slice {

namespace detail {
template <class R>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <class F, class... Args>
using MappedType = typename ResultValue<std::remove_cvref_t<std::invoke_result_t<F, Args...>>>::type;
}  // namespace detail

// f(item, position) -> Result<R>. All results in item order, or the first error (later items
// are not visited).
template <class T, class F>
auto TryMapIdx(const std::vector<T>& items, F&& f)
    -> Result<std::vector<detail::MappedType<F&, const T&, std::size_t>>> {
  using R = detail::MappedType<F&, const T&, std::size_t>;
  std::vector<R> results;
  results.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto r = std::invoke(f, items[i], i);
    if (!r) return Fail(std::move(r).error());
    results.push_back(std::move(*r));
  }
  return results;
}

// f(item) -> Result<R>: TryMapIdx with a function that ignores the position.
template <class T, class F>
auto TryMap(const std::vector<T>& items, F&& f) -> Result<std::vector<detail::MappedType<F&, const T&>>> {
  return TryMapIdx(items, [&f](const T& item, std::size_t) { return std::invoke(f, item); });
}

}  // namespace norvanta::slice
