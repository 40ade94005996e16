#include "platform/util/byte_budget.hpp"

#include <unistd.h>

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
  const std::uint64_t ceiling = Ceiling();
  std::uint64_t held = held_.load();
  do {
    if (n > ceiling || held > ceiling - n) return Fail(ErrRequestDocumentsTooLarge);
  } while (!held_.compare_exchange_weak(held, held + n));
  if (!budget_->TryTake(n)) {
    held_.fetch_sub(n);
    return Fail(ErrDocumentMemoryExhausted);
  }
  return {};
}

Status DocumentCharge::CountUpTo(std::uint64_t length) {
  if (allowance_ == nullptr || length <= counted_) return {};
  const std::uint64_t more = length - counted_;
  if (more > ~std::uint64_t{0} / kDocumentCopies) return Fail(ErrRequestDocumentsTooLarge);
  NV_TRY(allowance_->Take(more * kDocumentCopies));
  counted_ = length;
  return {};
}

Status DocumentCharge::Admits(std::uint64_t length) const {
  if (allowance_ == nullptr) return {};
  if (length > allowance_->Ceiling() / kDocumentCopies) return Fail(ErrRequestDocumentsTooLarge);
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
