#pragma once
// The outcome of a reader that may answer the request itself.
#include <optional>

#include "platform/result/result.hpp"

namespace norvanta::server {

// The value; none when the reader has answered (the route then returns at once, writing nothing
// and calling no operation); or an error, which the route hands back unanswered to the framework.
template <class T>
using Answerable = Result<std::optional<T>>;

}  // namespace norvanta::server
