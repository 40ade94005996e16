#pragma once
// Timestamps of document hashes: where and when the service recorded a claim about a file, and
// the sources that know them.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::timestamp {

// A source's preference for its timestamps; higher is preferred.
using Priority = std::int64_t;

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
// The zero time: a date the service did not give. Earlier than every real date.
inline constexpr TimePoint kZeroTime = TimePoint::min();
inline bool IsZero(TimePoint t) { return t == kZeroTime; }

inline constexpr std::string_view kStorageDB = "db";
inline constexpr std::string_view kStorageEthereum = "ethereum";

struct Storage {
  std::string Name;  // "db" for the service's database, else a blockchain type ("ethereum")
  std::string ContractAddress;
  std::string TxHash;
};

struct Timestamp {
  std::string FileHash;
  std::string ClaimHash;
  TimePoint Date = kZeroTime;
  timestamp::Storage Storage;
};

class Timestamps : public std::vector<Timestamp> {
 public:
  using std::vector<Timestamp>::vector;

  // A copy of the first timestamp stored in the service's database.
  std::optional<Timestamp> FindDBTimestamp() const;
  // A copy of the first timestamp stored on the "ethereum" blockchain.
  std::optional<Timestamp> FindBlockchainTimestamp() const;
};

// Timestamps grouped by priority, each group keyed by claim hash.
using TimestampsByPriority = std::map<Priority, std::map<std::string, Timestamp>>;

// A timestamp source.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The timestamps the source knows for the file hash (an empty map when none).
  virtual Result<TimestampsByPriority> ByFileHash(const Context& ctx, std::string_view file_hash) = 0;
  // The source's name in log records.
  virtual std::string Name() const = 0;
};

}  // namespace norvanta::claims::timestamp
