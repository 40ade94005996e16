/*
 * Turns a caller's two credential texts into a digest of fixed size and carries it in a request's
 * context as the name of a connection pool.
 */
#include "platform/http/connection_pool.hpp"

#include <string>

#include <openssl/sha.h>

#include "platform/crypto/wipe.hpp"

namespace norvanta::http {

namespace {

struct ConnectionPoolKeyTag {};
constexpr ConnectionPoolKeyTag kConnectionPoolKeyTag{};
const ContextKey kConnectionPoolKey{&kConnectionPoolKeyTag, "connection_pool"};

// Puts the length first, as 8 bytes with the lowest leading. Without it "ab" with "c" and "a" with
// "bc" would give the same bytes and so one pool.
void AppendWithLength(std::string& out, std::string_view text) {
  for (std::size_t i = 0, n = text.size(); i < 8; ++i, n >>= 8) out.push_back(static_cast<char>(n & 0xff));
  out.append(text);
}

}  // namespace

PoolKey CallerPool(std::string_view authorization, std::string_view authorization_params) {
  std::string credentials;
  const crypto::WipeOnExit wipe(credentials);
  // Room for two 8-byte lengths and both texts is taken at once, so that growing never leaves a
  // copy of the credentials in freed memory.
  credentials.reserve(16 + authorization.size() + authorization_params.size());
  AppendWithLength(credentials, authorization);
  AppendWithLength(credentials, authorization_params);
  PoolKey key{};
  SHA256(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(), key.data());
  return key;
}

Context WithConnectionPool(const Context& ctx, const PoolKey& pool) { return ctx.WithValue(kConnectionPoolKey, pool); }

PoolKey ConnectionPoolOf(const Context& ctx) {
  const PoolKey* pool = ctx.ValueAs<PoolKey>(kConnectionPoolKey);
  return pool != nullptr ? *pool : kOwnPool;
}

}  // namespace norvanta::http
