// A full rewrite ends soon after its request is cancelled, rather than holding the document to
// the end of the file.
#include <gtest/gtest.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <string>

#include "pdf/syntax/full_rewrite.hpp"
#include "platform/errors/error.hpp"

namespace norvanta::pdf {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Counts what the writer produces and runs `after_first` once the first MiB has come.
class CountingSink : public Pipeline {
 public:
  explicit CountingSink(std::function<void()> after_first)
      : Pipeline("counting", nullptr), after_(std::move(after_first)) {}
  void write(unsigned char const*, size_t len) override {
    written += len;
    if (written >= kMiB && after_) std::exchange(after_, nullptr)();
  }
  void finish() override {}
  std::size_t written = 0;

 private:
  std::function<void()> after_;
};

// A document of `size` bytes of streams, a MiB each, written as they are.
void MakeLarge(QPDF& q, std::size_t size) {
  q.emptyPDF();
  QPDFObjectHandle parts = QPDFObjectHandle::newArray();
  for (std::size_t i = 0; i < size / kMiB; ++i) {
    parts.appendItem(q.makeIndirectObject(QPDFObjectHandle::newStream(&q, std::string(kMiB, 'x'))));
  }
  q.getRoot().replaceKey("/Parts", parts);
}

TEST(FullRewrite, EndsSoonAfterItsContextIsCancelled) {
  constexpr std::size_t kDocument = 48 * kMiB;
  QPDF whole;
  MakeLarge(whole, kDocument);
  QPDFWriter whole_writer(whole);
  whole_writer.setCompressStreams(false);
  CountingSink all({});
  ASSERT_TRUE(syntax::WriteWhole(Context(), whole_writer, all));
  EXPECT_GT(all.written, kDocument);

  QPDF cancelled;
  MakeLarge(cancelled, kDocument);
  auto [ctx, cancel] = Context().WithCancel();
  QPDFWriter writer(cancelled);
  writer.setCompressStreams(false);
  CountingSink part(cancel);
  auto written = syntax::WriteWhole(ctx, writer, part);
  ASSERT_FALSE(written);
  EXPECT_TRUE(errors::Is(written.error(), context::Canceled)) << written.error().Text();
  EXPECT_LT(part.written, 16 * kMiB) << "the rewrite went on long after its request was cancelled";
}

}  // namespace
}  // namespace norvanta::pdf
