#pragma once
// The points in time of the document model: json::Time, RFC 3339 text kept with its offset.
// The zero Time means "not set".
#include "platform/json/time.hpp"

namespace norvanta::pdf::model {

using Time = json::Time;

}  // namespace norvanta::pdf::model
