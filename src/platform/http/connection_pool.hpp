#pragma once
// Which of the transport's pools of kept-alive connections a request's exchanges draw from. The
// Local API names a pool of its own for each caller, by a digest of the credentials the caller
// presented, and carries it in the request's context: every call a request makes (to the API,
// the identity server, the one-shot service, the archive store) then goes out on connections
// that no other caller's requests use, so bytes a connection carries past the answers asked for
// on it can only ever reach the caller whose requests it carried. A context that names no pool
// (the command line, the server's requests made with its own credentials, background work)
// draws from the transport's own pool.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/context/context.hpp"

namespace norvanta::http {

// A pool's name: a SHA-256 digest. All zeros names the transport's own pool.
using PoolKey = std::array<std::uint8_t, 32>;
inline constexpr PoolKey kOwnPool{};

// The pool of the caller that presented `authorization` and `authorization_params` as they
// arrived (either may be empty): a digest over both, each with its length, so that no two pairs
// share a pool and the credentials themselves are not kept.
PoolKey CallerPool(std::string_view authorization, std::string_view authorization_params);

Context WithConnectionPool(const Context& ctx, const PoolKey& pool);
// The pool the context names; kOwnPool when it names none.
PoolKey ConnectionPoolOf(const Context& ctx);

}  // namespace norvanta::http
