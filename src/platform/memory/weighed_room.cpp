#include "platform/memory/weighed_room.hpp"

#include <new>

#include "platform/memory/account.hpp"

namespace norvanta::memory {

Status ReserveWeighed(std::string& bytes, std::size_t capacity) {
  if (capacity <= bytes.capacity()) return {};
  // The string's block holds its terminating zero too.
  NV_TRY(Weigh(static_cast<std::uint64_t>(capacity) + 1));
  try {
    bytes.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return Fail(FailedAllocation());
  }
  return {};
}

}  // namespace norvanta::memory
