#pragma once
// A least-recently-used cache of fixed size, without expiry, safe for concurrent use. Adding
// replaces the value under an existing key; Get marks the entry as recently used, Contains does
// not. Every operation is one step under the cache's lock, so a lookup never sees an entry
// half-evicted: ask with Get, not with Contains followed by Get.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/result/result.hpp"

namespace norvanta::claims::cache {

template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  // A cache of `size` entries; a size that is not positive is refused.
  static Result<std::unique_ptr<LruCache>> New(long long size) {
    if (size <= 0) return Fail("must provide a positive size");
    return std::unique_ptr<LruCache>(new LruCache(static_cast<std::size_t>(size)));
  }

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Stores the value under the key, as the most recently used entry. Returns true when the
  // least recently used entry had to make room.
  bool Add(K key, V value) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return false;
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
    if (order_.size() <= size_) return false;
    index_.erase(order_.back().first);
    order_.pop_back();
    return true;
  }

  // A copy of the value under the key, marking the entry as most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Whether the key is present, without changing the order.
  bool Contains(const K& key) const {
    std::lock_guard lock(mu_);
    return index_.contains(key);
  }

  std::size_t Len() const {
    std::lock_guard lock(mu_);
    return order_.size();
  }

  std::size_t Size() const { return size_; }

 private:
  explicit LruCache(std::size_t size) : size_(size) {}

  using Entry = std::pair<K, V>;
  const std::size_t size_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace norvanta::claims::cache
