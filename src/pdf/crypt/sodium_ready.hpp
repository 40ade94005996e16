#pragma once
// libsodium set up once for the process before its first use.
#include "platform/result/result.hpp"

namespace norvanta::pdf::crypt {

Status EnsureSodium();

}  // namespace norvanta::pdf::crypt
