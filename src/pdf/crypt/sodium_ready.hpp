#pragma once
// libsodium set up once for the process before its first use.
#include "platform/errors/err.hpp"

namespace norvanta::pdf::crypt {

Status EnsureSodium();

}  // namespace norvanta::pdf::crypt
