#include "platform/util/byte_budget.hpp"

#include <unistd.h>

#include <algorithm>

namespace norvanta::util {

const Err ErrRequestDocumentsTooLarge = Err::New("the documents of this request exceed its limit");
const Err ErrDocumentMemoryExhausted = Err::New("the documents of the requests under way fill the memory budget");

namespace {

struct AllowanceKeyTag {};
constexpr AllowanceKeyTag kAllowanceKeyTag{};
const ContextKey kAllowanceKey{&kAllowanceKeyTag, "document_allowance"};

}  // namespace

bool ByteBudget::TryTake(std::uint64_t n) {
  std::uint64_t used = used_.load();
  do {
    if (n > total_ || used > total_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

std::uint64_t DefaultDocumentMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
}

Status ByteAllowance::Take(std::uint64_t n) {
  std::uint64_t held = held_.load();
  do {
    if (n > limit_ || held > limit_ - n) return Fail(ErrRequestDocumentsTooLarge);
  } while (!held_.compare_exchange_weak(held, held + n));
  if (!budget_->TryTake(n)) {
    held_.fetch_sub(n);
    return Fail(ErrDocumentMemoryExhausted);
  }
  return {};
}

void ByteAllowance::Give(std::uint64_t n) {
  std::uint64_t held = held_.load();
  std::uint64_t given = 0;
  do {
    given = std::min(n, held);
  } while (!held_.compare_exchange_weak(held, held - given));
  budget_->Give(given);
}

namespace {

// The heap memory a text holds (short texts live inside the object).
std::size_t HeapBytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? text.capacity() : 0;
}

}  // namespace

Status ReserveCounted(std::string& out, std::size_t more, ByteAllowance* allowance) {
  if (more <= out.capacity() - out.size()) return {};
  if (more > out.max_size() - out.size()) return Fail(ErrRequestDocumentsTooLarge);
  const std::size_t want = std::max(out.size() + more, out.capacity() + out.capacity() / 2);
  if (allowance == nullptr) {
    out.reserve(want);
    return {};
  }
  NV_TRY_STATUS(allowance->Take(want));
  const std::size_t before = HeapBytes(out);
  out.reserve(want);
  // What the text took beyond `want` (an allocator's rounding) is not counted; the old buffer
  // is given back.
  allowance->Give(before);
  return {};
}

Status AppendCounted(std::string& out, std::string_view data, ByteAllowance* allowance) {
  NV_TRY_STATUS(ReserveCounted(out, data.size(), allowance));
  out.append(data);
  return {};
}

Context WithAllowance(const Context& ctx, std::shared_ptr<ByteAllowance> allowance) {
  return ctx.WithValue(kAllowanceKey, std::move(allowance));
}

ByteAllowance* AllowanceOf(const Context& ctx) {
  const auto* held = ctx.ValueAs<std::shared_ptr<ByteAllowance>>(kAllowanceKey);
  return held != nullptr ? held->get() : nullptr;
}

}  // namespace norvanta::util
