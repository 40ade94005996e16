#include "pdf/syntax/full_rewrite.hpp"

#include <exception>

#include "platform/memory/account.hpp"

namespace norvanta::pdf::syntax {

namespace {

// Thrown through qpdf's writer to end it; caught below.
struct RewriteCancelled {};
struct RewriteRefused {};

class CancellablePipeline : public Pipeline {
 public:
  CancellablePipeline(const Context& ctx, Pipeline& sink)
      : Pipeline("cancellable rewrite", &sink), ctx_(ctx), sink_(sink) {}
  void write(unsigned char const* data, size_t len) override {
    sink_.write(data, len);
    unchecked_ += len;
    // Thrown once: what qpdf flushes on its way out comes here again.
    if (unchecked_ >= kCheckEvery && !ended_) {
      unchecked_ = 0;
      if (ctx_.Done()) End<RewriteCancelled>();
      if (memory::CurrentAccount().Refused()) End<RewriteRefused>();
    }
  }
  void finish() override { sink_.finish(); }

 private:
  static constexpr std::size_t kCheckEvery = std::size_t{4} << 20;

  template <class Why>
  [[noreturn]] void End() {
    ended_ = true;
    throw Why{};
  }

  const Context& ctx_;
  Pipeline& sink_;
  std::size_t unchecked_ = 0;
  bool ended_ = false;
};

}  // namespace

Status WriteWhole(const Context& ctx, QPDFWriter& writer, Pipeline& sink) {
  if (Err e = ctx.Error()) return Fail(e);
  CancellablePipeline cancellable(ctx, sink);
  try {
    // The writer is refused no allocation: it gathers a stream's data in a buffer that its
    // destructor copies out, and a refusal there (qpdf catches the one before it and goes on)
    // would end the process, since a destructor may not throw. The allocations still count; a
    // refused account ends the rewrite at the next check of what it wrote.
    const memory::NoRefusalHere in_qpdf_writer;
    writer.setOutputPipeline(&cancellable);
    writer.write();
  } catch (const RewriteCancelled&) {
    return Fail(ctx.Error());
  } catch (const RewriteRefused&) {
    return Fail(memory::FailedAllocation());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

}  // namespace norvanta::pdf::syntax
