#include "pdf/reader/stream_input.hpp"

#include <algorithm>

namespace norvanta::pdf::reader {

namespace {

constexpr std::size_t kReadChunk = 16 << 20;

// Reads up to `size` bytes into `out` at `at`, a chunk at a time so cancellation is seen.
// Returns the count read; stops early at the end of the stream.
Result<std::size_t> ReadInto(const Context& ctx, std::istream& in, char* at, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (Err e = ctx.Error()) return Fail(e);
    std::size_t want = std::min(kReadChunk, size - done);
    in.read(at + done, static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(in.gcount());
    done += got;
    if (in.bad()) return Fail("read document: input/output error");
    if (got < want) break;
  }
  return done;
}

}  // namespace

Result<std::string> ReadWholeStream(const Context& ctx, std::istream& in) {
  in.clear();
  std::string out;
  std::size_t expected = 0;
  if (in.seekg(0, std::ios::end)) {
    std::istream::pos_type end = in.tellg();
    if (end > 0) expected = static_cast<std::size_t>(end);
  }
  in.clear();
  in.seekg(0, std::ios::beg);
  in.clear();
  // The known size is read in place; anything beyond it (a stream that cannot tell its size)
  // is appended a chunk at a time.
  // Read straight into the string's storage, without zero-filling it first.
  Result<std::size_t> got = 0;
  out.resize_and_overwrite(expected, [&](char* at, std::size_t size) {
    got = ReadInto(ctx, in, at, size);
    return got ? *got : 0;
  });
  if (!got) return Fail(got.error());
  if (*got < expected) return out;
  // Nothing beyond the known size: done without growing the buffer.
  if (in.peek() == std::char_traits<char>::eof()) {
    in.clear(in.rdstate() & ~std::ios::failbit);
    if (in.bad()) return Fail("read document: input/output error");
    return out;
  }
  while (true) {
    std::size_t old = out.size();
    std::size_t step = std::min<std::size_t>(kReadChunk, std::max<std::size_t>(old, 64 << 10));
    out.resize(old + step);
    auto more = ReadInto(ctx, in, out.data() + old, step);
    if (!more) return Fail(more.error());
    out.resize(old + *more);
    if (*more < step) break;
  }
  return out;
}

}  // namespace norvanta::pdf::reader
