/*
 * Supplies the default Sleeper, one shared object without state that reports an interrupted wait
 * as the context's error.
 */
#include "platform/credentials/sleeper.hpp"

namespace norvanta::credentials {

namespace {

class ContextSleeperImpl final : public Sleeper {
 public:
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) const override {
    // A context that has already ended fails before any waiting.
    if (Err e = ctx.Error()) return Fail(e);
    if (!ctx.SleepFor(std::chrono::duration_cast<Clock::duration>(d))) return Fail(ctx.Error());
    return {};
  }
};

}  // namespace

const Sleeper& ContextSleeper() {
  static const ContextSleeperImpl sleeper;
  return sleeper;
}

}  // namespace norvanta::credentials
