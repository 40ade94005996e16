#pragma once
// The names this header used to hold, for code that still includes it. New code uses their
// homes: platform/json/body.hpp (whole bodies read into records), platform/json/record.hpp
// (field tables), platform/json/time.hpp (points in time of the records) and
// platform/api/time_point.hpp (instants for code that computes with them).
#include "platform/api/time_point.hpp"
#include "platform/json/body.hpp"
#include "platform/json/record.hpp"

namespace norvanta::api::detail {

using Json = json::Json;
using json::DecodeObject;
using json::ExpectObject;

}  // namespace norvanta::api::detail
