#pragma once
// Parallel list mapping: ParTryMapIdx and ParTryMap run one task (std::jthread)
// per item at once, without a limit. Each task gets a group context derived from the caller's
// that is cancelled as soon as one task fails (and in any case once all have ended); tasks
// already running are not stopped, they see the cancelled context. The caller blocks until
// every task has ended, then gets the results in item order or the first failure in time. The
// tasks count their memory to the caller's account; one whose allocation fails fails its item.
//
//   auto inputs = slice::ParTryMap(ctx, paths, [](const Context& c, const std::string& p) { return Open(c, p); });
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/memory/account.hpp"
#include "platform/result/result.hpp"
#include "platform/slice/try_map.hpp"

namespace norvanta::slice {

// The outcome of a parallel mapping: one slot per item (empty for failed and unfinished items)
// and the first failure, or none.
template <class R>
struct ParResults {
  std::vector<std::optional<R>> slots;
  Err err;

  // The results in item order, or the first failure.
  Result<std::vector<R>> Take() && {
    if (err) return Fail(std::move(err));
    std::vector<R> out;
    out.reserve(slots.size());
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }
};

// f(group context, item, position) -> Result<R>, run concurrently; it must be safe to run
// concurrently with itself. Returns every slot and the first failure.
template <class T, class F>
auto ParTryMapIdxSlots(const Context& ctx, const std::vector<T>& items, F&& f)
    -> ParResults<detail::MappedType<F&, const Context&, const T&, std::size_t>> {
  using R = detail::MappedType<F&, const Context&, const T&, std::size_t>;
  ParResults<R> out;
  out.slots.resize(items.size());
  if (items.empty()) return out;
  auto [group, cancel] = ctx.WithCancel();
  std::mutex mu;
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // A task that cannot be started (the system is out of threads) fails its item like an
      // error of the function would; the tasks already started still run to their end.
      try {
        tasks.emplace_back(memory::Carried([&, i, group = group] {
          Err failed;
          try {
            auto r = std::invoke(f, group, items[i], i);
            if (r) {
              out.slots[i].emplace(std::move(*r));
              return;
            }
            failed = std::move(r).error();
          } catch (const std::bad_alloc&) {
            failed = memory::FailedAllocation();
          }
          {
            std::lock_guard lock(mu);
            if (!out.err) out.err = std::move(failed);
          }
          cancel();
        }));
      } catch (const std::system_error& e) {
        {
          std::lock_guard lock(mu);
          if (!out.err) out.err = Err::New(std::string("start task: ") + e.what());
        }
        cancel();
        break;
      }
    }
  }  // joins every task
  cancel();
  return out;
}

// The results in item order, or the first failure in time (returned once all tasks ended).
template <class T, class F>
auto ParTryMapIdx(const Context& ctx, const std::vector<T>& items, F&& f)
    -> Result<std::vector<detail::MappedType<F&, const Context&, const T&, std::size_t>>> {
  return ParTryMapIdxSlots(ctx, items, std::forward<F>(f)).Take();
}

// f(group context, item) -> Result<R>: ParTryMapIdx with a function that ignores the position.
template <class T, class F>
auto ParTryMap(const Context& ctx, const std::vector<T>& items, F&& f)
    -> Result<std::vector<detail::MappedType<F&, const Context&, const T&>>> {
  return ParTryMapIdx(ctx, items,
                      [&f](const Context& c, const T& item, std::size_t) { return std::invoke(f, c, item); });
}

}  // namespace norvanta::slice
