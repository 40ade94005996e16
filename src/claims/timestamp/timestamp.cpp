/*
 * Finds the first timestamp, in list order, whose storage name matches exactly, and returns a copy
 * that stays valid when the list changes, or nullopt.
 */
#include "claims/timestamp/timestamp.hpp"

namespace norvanta::claims::timestamp {
namespace {

std::optional<Timestamp> FindByStorage(const Timestamps& list, std::string_view name) {
  for (const Timestamp& t : list) {
    if (t.Storage.Name == name) return t;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Timestamp> Timestamps::FindDBTimestamp() const { return FindByStorage(*this, kStorageDB); }

std::optional<Timestamp> Timestamps::FindBlockchainTimestamp() const { return FindByStorage(*this, kStorageEthereum); }

}  // namespace norvanta::claims::timestamp
