#include "pdf/reader/stream_input.hpp"

#include <algorithm>
#include <cstdint>
#include <spanstream>
#include <sstream>

#include "platform/files/descriptor_stream.hpp"
#include "platform/files/stream_size.hpp"
#include "platform/memory/huge_pages.hpp"
#include "platform/memory/weighed_room.hpp"

namespace norvanta::pdf::reader {

namespace {

constexpr std::size_t kReadChunk = 16 << 20;

constexpr std::size_t kLeastUpdateRoom = std::size_t{256} << 10;
constexpr std::size_t kMostUpdateRoom = std::size_t{16} << 20;

// Reads up to `size` bytes into `out` at `at`, a chunk at a time so cancellation is seen, and
// tells the observer (if any) of each chunk. Returns the count read; stops early at the end of
// the stream.
Result<std::size_t> ReadInto(const Context& ctx, std::istream& in, char* at, std::size_t size,
                             const ReadObserver& observer) {
  std::size_t done = 0;
  while (done < size) {
    if (Err e = ctx.Error()) return Fail(e);
    std::size_t want = std::min(kReadChunk, size - done);
    in.read(at + done, static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    if (observer && got != 0) observer(std::string_view(at + done, got));
    done += got;
    if (in.bad()) return Fail("read document: " + files::StreamFailure(in));
    if (got < want) break;
  }
  return done;
}

}  // namespace

std::size_t UpdateRoom(std::size_t size) { return std::clamp(size / 8, kLeastUpdateRoom, kMostUpdateRoom); }

std::size_t UpdateRoom(std::istream& document) {
  document.clear();
  document.seekg(0, std::ios::beg);
  const std::size_t room = UpdateRoom(files::RemainingSizeHint(document).value_or(0));
  document.clear();
  return room;
}

std::size_t WholeReadRoom(std::istream& document) {
  if (HeldBytes(document)) return 0;
  document.clear();
  document.seekg(0, std::ios::beg);
  const std::size_t size = files::RemainingSizeHint(document).value_or(0);
  document.clear();
  return size + UpdateRoom(size);
}

std::optional<std::string_view> HeldBytes(std::istream& stream) {
  std::streambuf* buffer = stream.rdbuf();
  if (auto* string = dynamic_cast<std::stringbuf*>(buffer)) return string->view();
  if (auto* span = dynamic_cast<std::spanbuf*>(buffer))
    return std::string_view(span->span().data(), span->span().size());
  return std::nullopt;
}

Result<std::string> ReadWholeStream(const Context& ctx, std::istream& in, std::size_t spare) {
  std::string out;
  NV_TRY(ReadWholeStreamInto(ctx, in, out, spare, nullptr));
  return out;
}

Status ReadWholeStreamInto(const Context& ctx, std::istream& in, std::string& out, std::size_t spare,
                           const ReadObserver& observer) {
  in.clear();
  out.clear();
  in.seekg(0, std::ios::beg);
  const std::size_t expected = files::RemainingSizeHint(in).value_or(0);
  // The known size is read in place, straight into the string's storage without zero-filling
  // it first; anything beyond it (a stream that cannot tell its size) is appended a chunk at a
  // time.
  Result<std::size_t> got = 0;
  NV_TRY(memory::ReserveWeighed(out, expected + spare));
  memory::AdviseHugePages(out.data(), out.capacity());
  out.resize_and_overwrite(expected, [&](char* at, std::size_t size) {
    got = ReadInto(ctx, in, at, size, observer);
    return got ? *got : 0;
  });
  if (!got) return Fail(got.error());
  if (*got < expected) return {};
  // Nothing beyond the known size: done without growing the buffer.
  if (in.peek() == std::char_traits<char>::eof()) {
    in.clear(in.rdstate() & ~std::ios::failbit);
    if (in.bad()) return Fail("read document: " + files::StreamFailure(in));
    return {};
  }
  while (true) {
    std::size_t old = out.size();
    std::size_t step = std::min<std::size_t>(kReadChunk, std::max<std::size_t>(old, 64 << 10));
    if (old + step > out.capacity()) {
      if (observer) observer({});
      NV_TRY(memory::ReserveWeighed(out, std::max(old + step, 2 * out.capacity())));
    }
    out.resize(old + step);
    auto more = NV_TRY(ReadInto(ctx, in, out.data() + old, step, observer));
    out.resize(old + more);
    if (more < step) break;
  }
  return {};
}

}  // namespace norvanta::pdf::reader
