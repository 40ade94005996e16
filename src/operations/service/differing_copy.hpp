#pragma once
// An archived copy found to differ from the local document (compared as it arrived, without
// being held) is read whole once more, on that failure's road only, so the failure is what it
// always was: a copy that is no readable document fails with the reader's error, any other with
// the caller's mismatch error.
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

class Service;

// The reader's failure on the copy under `link`; none when it reads (or cannot be fetched again).
Status ReadDifferingCopy(const Context& ctx, const Service& service, std::string_view link, std::string_view password);

}  // namespace norvanta::operations
