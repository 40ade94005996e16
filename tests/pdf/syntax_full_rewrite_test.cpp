// A full rewrite ends soon after its request is cancelled, rather than holding the document to
// the end of the file; what qpdf's writer holds of the streams it writes is known, and weighed
// against the memory account, before it writes anything.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <memory>
#include <string>

#include "pdf/syntax/document.hpp"
#include "pdf/syntax/full_rewrite.hpp"
#include "platform/errors/error.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "support/classic_pdf.hpp"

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

// A document of `size` bytes of streams, a MiB each, opened from its bytes.
syntax::Document MakeLarge(std::size_t size) {
  QPDF q;
  q.emptyPDF();
  QPDFObjectHandle parts = QPDFObjectHandle::newArray();
  for (std::size_t i = 0; i < size / kMiB; ++i) {
    parts.appendItem(q.makeIndirectObject(QPDFObjectHandle::newStream(&q, std::string(kMiB, 'x'))));
  }
  q.getRoot().replaceKey("/Parts", parts);
  QPDFWriter writer(q);
  writer.setOutputMemory();
  writer.setCompressStreams(false);
  writer.write();
  std::unique_ptr<Buffer> written(writer.getBuffer());
  auto opened = syntax::Document::Open(
      Context(), std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize()));
  EXPECT_TRUE(opened) << opened.error().Text();
  return *std::move(opened);
}

TEST(FullRewrite, EndsSoonAfterItsContextIsCancelled) {
  constexpr std::size_t kDocument = 48 * kMiB;
  syntax::Document whole = MakeLarge(kDocument);
  QPDFWriter whole_writer(whole.Qpdf());
  whole_writer.setCompressStreams(false);
  CountingSink all({});
  ASSERT_TRUE(syntax::WriteWhole(Context(), whole, whole_writer, all));
  EXPECT_GT(all.written, kDocument);

  syntax::Document cancelled = MakeLarge(kDocument);
  auto [ctx, cancel] = Context().WithCancel();
  QPDFWriter writer(cancelled.Qpdf());
  writer.setCompressStreams(false);
  CountingSink part(cancel);
  auto written = syntax::WriteWhole(ctx, cancelled, writer, part);
  ASSERT_FALSE(written);
  EXPECT_TRUE(errors::Is(written.error(), context::Canceled)) << written.error().Text();
  EXPECT_LT(part.written, 16 * kMiB) << "the rewrite went on long after its request was cancelled";
}

// A one-page document whose content stream holds `data` bytes, its dictionary written as
// `dictionary`.
syntax::Document WithStream(std::string_view dictionary, std::size_t data) {
  auto opened = syntax::Document::Open(
      Context(), ::norvanta::test_support::ClassicPdf(
                     {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                      std::string(dictionary) + "\nstream\n" + std::string(data, 'q') + "\nendstream"}));
  EXPECT_TRUE(opened) << opened.error().Text();
  return *std::move(opened);
}

// The largest stream the writer holds: a stream's bytes are its /Length, or what the file holds up
// to the next object where that is more; for a stream qpdf read by working around damage (its
// /Length wrong or missing, where qpdf reads on to an "endstream", which may lie past the objects
// after it), the rest of the file; for a stream the program made, the bytes it holds.
TEST(FullRewrite, TheLargestStreamIsBoundedAsQpdfReadsIt) {
  constexpr std::size_t kData = 2 * kMiB;
  struct Case {
    std::string name;
    std::string dictionary;
  };
  const Case cases[] = {
      {"its /Length", "<< /Length 2097152 >>"},
      {"a /Length that says less", "<< /Length 10 >>"},
      {"no /Length", "<< >>"},
      {"a /Length that says more", "<< /Length 8388608 >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    syntax::Document document = WithStream(c.dictionary, kData);
    const std::uint64_t largest = syntax::LargestStream(document);
    EXPECT_GE(largest, kData);
    // No more than the file holds from the stream's object on.
    EXPECT_LE(largest, kData + 512);
  }
  // A stream without its "endstream", whose data qpdf reads on past the object after it (a string
  // of 2 MiB) to the next stream's end.
  const std::string page =
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 6 0 R] /Long 5 0 R >>\n"
      "endobj\n";
  auto overrun = syntax::Document::Open(
      Context(),
      ::norvanta::test_support::PdfOfObjectTexts({"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
                                                  "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n", page,
                                                  "4 0 obj\n<< /Length 10 >>\nstream\nq Q\n",
                                                  "5 0 obj\n(" + std::string(kData, 's') + ")\nendobj\n",
                                                  "6 0 obj\n<< /Length 5 >>\nstream\nhello\nendstream\nendobj\n"}));
  ASSERT_TRUE(overrun) << overrun.error().Text();
  Pl_Discard discard;
  Pl_Count count("overrun", &discard);
  (void)overrun->Qpdf().getObject(4, 0).pipeStreamData(&count, 0, qpdf_dl_none);
  EXPECT_GT(count.getCount(), static_cast<qpdf_offset_t>(kData));
  EXPECT_GE(syntax::LargestStream(*overrun), static_cast<std::uint64_t>(count.getCount()));

  syntax::Document changed = WithStream("<< /Length 10 >>", 16);
  const QPDFObjectHandle made = QPDFObjectHandle::newStream(&changed.Qpdf(), std::string(3 * kMiB, 'm'));
  changed.Qpdf().getRoot().replaceKey("/Made", changed.Qpdf().makeIndirectObject(made));
  EXPECT_GE(syntax::LargestStream(changed), 3 * kMiB);
}

// A document whose largest stream the writer could not hold within the request's share is
// refused before the writing starts: nothing reaches the output. The writer holds a stream some
// three times (12 MiB here); an output held in memory holds what came before the stream while the
// writer holds it, so there the output's room and twice the stream must fit, and its room counts
// as it is written: in 40 MiB a 13 MiB output and the writer's 36 MiB fit.
TEST(FullRewrite, AStreamTheWriterCannotHoldIsRefusedBeforeAnythingIsWritten) {
  if (!memory::HooksInstalled()) GTEST_SKIP() << "this build has no allocation hooks";
  syntax::Document document = WithStream("<< /Length 12582912 >>", 12 * kMiB);
  struct Case {
    std::size_t room;
    bool in_memory;
    bool written;
  };
  const Case cases[] = {
      {32 * kMiB, false, false}, {32 * kMiB, true, false}, {40 * kMiB, true, true}, {96 * kMiB, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.room / kMiB) + " MiB" + (c.in_memory ? ", in memory" : ""));
    auto budget = std::make_shared<memory::ByteBudget>(c.room);
    auto share = std::make_shared<memory::ByteAllowance>(budget, c.room);
    auto account = std::make_shared<memory::Account>(share);
    const memory::AccountScope scope(account);
    QPDFWriter writer(document.Qpdf());
    writer.setCompressStreams(false);
    CountingSink counted({});
    syntax::WrittenBytes held;
    std::size_t written = 0;
    Status done;
    if (c.in_memory) {
      ASSERT_TRUE(held.Reserve(13 * kMiB));
      done = syntax::WriteWhole(Context(), document, writer, held);
      written = held.View().size();
    } else {
      done = syntax::WriteWhole(Context(), document, writer, counted);
      written = counted.written;
    }
    if (!c.written) {
      ASSERT_FALSE(done);
      EXPECT_TRUE(errors::Is(done.error(), memory::ErrRequestDocumentsTooLarge)) << done.error().Text();
      EXPECT_EQ(written, 0u);
    } else {
      ASSERT_TRUE(done) << done.error().Text();
      EXPECT_GT(written, 12 * kMiB);
      EXPECT_FALSE(account->Refused());
    }
  }
}

}  // namespace
}  // namespace norvanta::pdf
