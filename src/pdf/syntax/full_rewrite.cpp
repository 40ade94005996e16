#include "pdf/syntax/full_rewrite.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>

#include "platform/memory/account.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/memory/weighed_room.hpp"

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

// The bytes of a stream the program made or changed, as the writer takes them: counted as they
// pass, not held.
std::uint64_t HeldStreamSize(QPDFObjectHandle stream) {
  Pl_Discard discard;
  Pl_Count count("stream size", &discard);
  (void)stream.pipeStreamData(&count, 0, qpdf_dl_none);
  return static_cast<std::uint64_t>(count.getCount());
}

// The written part of a rewrite's output counts in steps of a huge page, which a first write into
// it takes whole.
constexpr std::size_t kCountStep = std::size_t{2} << 20;

}  // namespace

std::uint64_t LargestStream(const Document& document) {
  QPDF& q = document.Qpdf();
  const auto end = static_cast<std::int64_t>(document.ParsedSize() - document.HeaderOffset());
  // The objects that lie in the file itself, in the order of their offsets.
  std::vector<std::pair<std::int64_t, QPDFObjGen>> in_file;
  for (const auto& [og, entry] : q.getXRefTable()) {
    if (entry.getType() == 1) in_file.emplace_back(entry.getOffset(), og);
  }
  std::sort(in_file.begin(), in_file.end());
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < in_file.size(); ++i) {
    const auto& [offset, og] = in_file[i];
    QPDFObjectHandle object = q.getObject(og);
    if (!object.isStream()) continue;
    if (object.isDataModified()) {
      largest = std::max(largest, HeldStreamSize(object));
      continue;
    }
    const std::int64_t left = std::max<std::int64_t>(end - offset, 0);
    // A stream qpdf read by working around damage (its /Length wrong or missing: it read on to
    // an "endstream", which may lie past the objects after it) may hold the rest of the file.
    std::int64_t bound = left;
    if (!document.DamagedObjects().contains(og)) {
      const std::int64_t next = i + 1 < in_file.size() ? in_file[i + 1].first : end;
      bound = std::clamp<std::int64_t>(next - offset, 0, left);
      if (QPDFObjectHandle length = object.getDict().getKey("/Length"); length.isInteger()) {
        bound = std::max(bound, std::clamp<std::int64_t>(length.getIntValue(), 0, left));
      }
    }
    largest = std::max(largest, static_cast<std::uint64_t>(bound));
  }
  // Objects made since the document was opened are numbered above all of its own.
  const auto count = static_cast<int>(std::min<std::size_t>(q.getObjectCount(), std::numeric_limits<int>::max()));
  for (int number = document.HighestObjectNumber() + 1; number <= count; ++number) {
    QPDFObjectHandle object = q.getObject(number, 0);
    if (object.isStream()) largest = std::max(largest, HeldStreamSize(object));
  }
  return largest;
}

Status WriteWhole(const Context& ctx, const Document& document, QPDFWriter& writer, Pipeline& sink) {
  if (Err e = ctx.Error()) return Fail(e);
  std::uint64_t largest = 0;
  try {
    largest = LargestStream(document);
  } catch (const std::bad_alloc&) {
    return Fail(memory::FailedAllocation());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (auto* output = dynamic_cast<WrittenBytes*>(&sink)) {
    // The stream's own bytes are not in the output yet while the writer holds them; the written
    // part counts in steps.
    NV_TRY(memory::Weigh(output->Unwritten() + kCountStep + (kWriterCopies - 1) * largest));
  } else {
    NV_TRY(memory::Weigh(kWriterCopies * largest));
  }
  CancellablePipeline cancellable(ctx, sink);
  try {
    // The writer is refused no allocation: it gathers a stream's data in a buffer that its
    // destructor copies out, and a refusal there (qpdf catches the one before it and goes on)
    // would end the process, since a destructor may not throw. The allocations still count; what
    // they come to was weighed above, and a refused account ends the rewrite at the next check of
    // what it wrote.
    const memory::NoRefusalHere in_qpdf_writer;
    writer.setOutputPipeline(&cancellable);
    writer.write();
  } catch (const RewriteCancelled&) {
    return Fail(ctx.Error());
  } catch (const RewriteRefused&) {
    return Fail(memory::FailedAllocation());
  } catch (const std::exception& e) {
    if (std::optional<Err> refused = memory::CurrentAccount().RefusalError()) return Fail(*refused);
    return Fail(e.what());
  }
  return {};
}

WrittenBytes::WrittenBytes() : Pipeline("written document", nullptr) {}

WrittenBytes::~WrittenBytes() { CountAll(); }

void WrittenBytes::CountAll() {
  memory::CountMapping(uncounted_);
  uncounted_ = 0;
}

Status WrittenBytes::Reserve(std::size_t expected) {
  CountAll();
  NV_TRY(memory::ReserveWeighed(bytes_, expected));
  memory::AdviseHugePages(bytes_.data(), bytes_.capacity());
  // Its pages are the system's until written: they count as they are.
  uncounted_ = bytes_.capacity() - bytes_.size();
  memory::UncountMapping(uncounted_);
  return {};
}

void WrittenBytes::write(unsigned char const* data, size_t len) {
  // Once refused it takes nothing more: what qpdf flushes on its way out comes here again.
  if (refused_) return;
  if (bytes_.size() + len > bytes_.capacity()) {
    BeforeMove();
    const std::size_t grown = std::max(bytes_.size() + len, bytes_.capacity() + bytes_.capacity() / 4);
    if (!Reserve(grown)) {
      refused_ = true;
      throw RewriteRefused{};
    }
  }
  bytes_.append(reinterpret_cast<const char*>(data), len);
  if (const std::size_t counted_end = bytes_.capacity() - uncounted_; bytes_.size() > counted_end) {
    const std::size_t end = std::min(bytes_.capacity(), (bytes_.size() + kCountStep - 1) / kCountStep * kCountStep);
    memory::CountMapping(end - counted_end);
    uncounted_ = bytes_.capacity() - end;
  }
}

std::string WrittenBytes::Take() {
  CountAll();
  return std::move(bytes_);
}

}  // namespace norvanta::pdf::syntax
