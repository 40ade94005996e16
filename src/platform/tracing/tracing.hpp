#pragma once
// The current trace context package in one include.
#include "platform/tracing/inject.hpp"
#include "platform/tracing/request.hpp"
#include "platform/tracing/trace_context.hpp"
