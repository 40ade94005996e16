#pragma once
// Room for a document's bytes in a string, weighed against the calling thread's memory account
// before it is taken (Weigh, account.hpp): a whole-file read, a rewrite's output, an update
// appended to a document. A room the account cannot hold is refused before any of it is touched.
#include <cstddef>
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::memory {

// Gives `bytes` room for `capacity` bytes in all, or nothing when they have that much: the new
// block is weighed first, beside the old one its bytes move from. Fails with the account's
// refusal.
Status ReserveWeighed(std::string& bytes, std::size_t capacity);

}  // namespace norvanta::memory
