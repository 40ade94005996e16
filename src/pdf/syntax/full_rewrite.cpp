#include "pdf/syntax/full_rewrite.hpp"

#include <exception>

namespace norvanta::pdf::syntax {

namespace {

// Thrown through qpdf's writer to end it; caught below.
struct RewriteCancelled {};

class CancellablePipeline : public Pipeline {
 public:
  CancellablePipeline(const Context& ctx, Pipeline& sink)
      : Pipeline("cancellable rewrite", &sink), ctx_(ctx), sink_(sink) {}
  void write(unsigned char const* data, size_t len) override {
    sink_.write(data, len);
    unchecked_ += len;
    if (unchecked_ >= kCheckEvery) {
      unchecked_ = 0;
      if (ctx_.Done()) throw RewriteCancelled{};
    }
  }
  void finish() override { sink_.finish(); }

 private:
  static constexpr std::size_t kCheckEvery = std::size_t{4} << 20;
  const Context& ctx_;
  Pipeline& sink_;
  std::size_t unchecked_ = 0;
};

}  // namespace

Status WriteWhole(const Context& ctx, QPDFWriter& writer, Pipeline& sink) {
  if (Err e = ctx.Error()) return Fail(e);
  CancellablePipeline cancellable(ctx, sink);
  try {
    writer.setOutputPipeline(&cancellable);
    writer.write();
  } catch (const RewriteCancelled&) {
    return Fail(ctx.Error());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return {};
}

}  // namespace norvanta::pdf::syntax
