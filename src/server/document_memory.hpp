#pragma once
// The middleware that bounds what requests may hold: the body limit (413 for a body over it,
// announced or chunked), and every request's share of the memory for documents (bodies and
// downloaded links; see platform/memory/byte_budget.hpp), which counts until the request ends.
#include <cstdint>
#include <functional>
#include <memory>

#include "server/handler.hpp"

namespace norvanta::memory {
class ByteBudget;
}  // namespace norvanta::memory

namespace norvanta::server {

// 413 for a request whose announced body is over its limit, before anything of it is read,
// recorded as Request::BodyOverLimit records it. A body found too long while it is read (chunked,
// or past what its documents may hold) is answered with its refusal (Request::BodyRefusal) in
// place of whatever its handler answers.
Middleware BodyLimit();

// An announced body is admitted whole before any of it is read (and before "100 Continue"):
// refused with 413 when it could never fit `limit` or the budget, with 503 and when to come back
// when the budget has no room for it now. What the request's handler allocates, on its thread and
// on the threads it hands work to, counts in its share through its memory account
// (platform/memory/account.hpp). A request refused later (its share could not grow) is answered at
// once, whatever it is doing: 503 with when to come back while the budget is full, 413 when what
// it holds could never fit. A body refused for its size (announced) is recorded as
// Request::DocumentsOverLimit records it; each other refusal for memory is a warning record with
// the bytes asked and free, at most once a minute per client host. `ended`, when given, is told the most the request's
// account held once its handler is done, while the request still holds its share.
Middleware DocumentMemory(std::shared_ptr<memory::ByteBudget> budget, std::uint64_t limit,
                          std::function<void(std::uint64_t)> ended = {});

}  // namespace norvanta::server
