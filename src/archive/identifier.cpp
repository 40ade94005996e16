/*
 * Draws random identifiers from the shared alphabet.
 */
#include "archive/identifier.hpp"

#include "platform/crypto/random.hpp"

namespace norvanta::archive {

// Six random bits give 0 to 63, one index for one character.
static_assert(kIdentifierAlphabet.size() == 64);

Result<std::string> NewIdentifier(std::size_t length) { return crypto::RandomString(length, {kIdentifierAlphabet}); }

}  // namespace norvanta::archive
