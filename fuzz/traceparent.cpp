// Trace context: a parsed traceparent must read back from its own text and from a context
// that carries it.
#include "fuzz_support.hpp"
#include "platform/tracing/trace_context.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto tc = tracing::ParseTraceParent(fuzz::Text(data, size));
  if (!tc) return 0;
  const std::string text = tc->String();
  auto again = tracing::ParseTraceParent(text);
  fuzz::Require(again && *again == *tc, "a traceparent reads back from its text", text);
  const Context ctx = tracing::WithTraceContext(Context(), *tc);
  fuzz::Require(tracing::GetTraceContext(ctx) == *tc && tracing::GetTraceParent(ctx) == text,
                "a traceparent reads back from the context", text);
  return 0;
}
