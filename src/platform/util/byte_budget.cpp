/*
 * Keeps count of document memory across concurrent requests, with one mutex in the budget guarding
 * the totals and every allowance's changing fields. DocumentCharge turns document lengths into
 * tripled byte counts and passes them to its allowance, which draws on the budget through Reserve
 * or Take. A share goes back only when the allowance is destroyed, and that wakes the requests
 * waiting in Take.
 */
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

std::uint64_t ByteBudget::InUse() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::uint64_t DefaultDocumentMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // Falls back to 1 GiB when the system reports no memory size.
  if (pages <= 0 || page <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
}

// Each call marks at most one allowance: with ages 1, 2 and 3 growing and 1 asking, 3 is marked
// first, and 2 only if a later call still finds too little room.
bool ByteBudget::RefuseYoungerThan(const ByteAllowance& asking) {
  ByteAllowance* youngest = nullptr;
  bool younger_refused = false;
  for (ByteAllowance* other : growing_) {
    if (other->age_ <= asking.age_) continue;
    if (other->refused_) {
      younger_refused = younger_refused || other->held_ > 0;
    } else if (youngest == nullptr || other->age_ > youngest->age_) {
      youngest = other;
    }
  }
  if (youngest != nullptr) youngest->refused_ = true;
  return youngest != nullptr || younger_refused;
}

ByteAllowance::ByteAllowance(std::shared_ptr<ByteBudget> budget, std::uint64_t limit)
    : budget_(std::move(budget)), limit_(limit) {
  std::lock_guard lock(budget_->mu_);
  age_ = budget_->next_age_++;
}

ByteAllowance::~ByteAllowance() {
  {
    std::lock_guard lock(budget_->mu_);
    budget_->used_ -= held_;
    // The list holds raw pointers, so the entry must go before this object does.
    std::erase(budget_->growing_, this);
  }
  budget_->room_.notify_all();
}

std::uint64_t ByteAllowance::Held() const {
  std::lock_guard lock(budget_->mu_);
  return held_;
}

Status ByteAllowance::Reserve(std::uint64_t n) {
  const std::uint64_t ceiling = Ceiling();
  std::lock_guard lock(budget_->mu_);
  // Testing n first keeps ceiling - n from wrapping below zero.
  if (n > ceiling || held_ > ceiling - n) return Fail(ErrRequestDocumentsTooLarge);
  if (n > budget_->total_ - budget_->used_) return Fail(ErrDocumentMemoryExhausted);
  budget_->used_ += n;
  held_ += n;
  return {};
}

Status ByteAllowance::Take(std::uint64_t n) {
  const std::uint64_t ceiling = Ceiling();
  ByteBudget& budget = *budget_;
  std::unique_lock lock(budget.mu_);
  if (n > ceiling || counted_ > ceiling - n) return Fail(ErrRequestDocumentsTooLarge);
  // Counts within the reservation succeed even after a refusal, since they need nothing new from
  // the budget.
  if (counted_ + n <= held_) {
    counted_ += n;
    return {};
  }
  // Within the ceiling, as counted_ + n is.
  const std::uint64_t more = counted_ + n - held_;
  // Fixed once, so repeated wake-ups do not lengthen the wait.
  const auto give_up = std::chrono::steady_clock::now() + kYoungestRefusalWait;
  while (more > budget.total_ - budget.used_) {
    if (refused_ || !budget.RefuseYoungerThan(*this)) return Fail(ErrDocumentMemoryExhausted);
    if (budget.room_.wait_until(lock, give_up) == std::cv_status::timeout) return Fail(ErrDocumentMemoryExhausted);
  }
  // An older request may have refused this one while it waited, or before a call that found room
  // at once.
  if (refused_) return Fail(ErrDocumentMemoryExhausted);
  budget.used_ += more;
  held_ += more;
  counted_ += n;
  if (!growing_) {
    growing_ = true;
    budget.growing_.push_back(this);
  }
  return {};
}

Status DocumentCharge::Reserve(std::uint64_t length) {
  if (allowance_ == nullptr) return {};
  // Guards the multiplication below, which would otherwise wrap to a small number.
  if (length > ~std::uint64_t{0} / kDocumentCopies) return Fail(ErrRequestDocumentsTooLarge);
  return allowance_->Reserve(length * kDocumentCopies);
}

Status DocumentCharge::CountUpTo(std::uint64_t length) {
  if (allowance_ == nullptr || length <= counted_) return {};
  // After 1000 bytes, a call with 1500 takes 500 times 3, and counted_ moves only once that
  // succeeds.
  const std::uint64_t more = length - counted_;
  if (more > ~std::uint64_t{0} / kDocumentCopies) return Fail(ErrRequestDocumentsTooLarge);
  NV_TRY(allowance_->Take(more * kDocumentCopies));
  counted_ = length;
  return {};
}

Status DocumentCharge::Admits(std::uint64_t length) const {
  if (allowance_ == nullptr) return {};
  // Dividing avoids overflow: a ceiling of 100 admits 33 bytes and refuses 34, which would need
  // 102.
  if (length > allowance_->Ceiling() / kDocumentCopies) return Fail(ErrRequestDocumentsTooLarge);
  return {};
}

Context WithAllowance(const Context& ctx, std::shared_ptr<ByteAllowance> allowance) {
  return ctx.WithValue(kAllowanceKey, std::move(allowance));
}

// The returned pointer owns nothing, so a shared_ptr to the allowance must outlive its use.
ByteAllowance* AllowanceOf(const Context& ctx) {
  const auto* held = ctx.ValueAs<std::shared_ptr<ByteAllowance>>(kAllowanceKey);
  return held != nullptr ? held->get() : nullptr;
}

}  // namespace norvanta::util
