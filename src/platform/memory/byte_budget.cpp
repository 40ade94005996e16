#include "platform/memory/byte_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "platform/memory/available_memory.hpp"
#include "platform/memory/size_text.hpp"
#include "platform/memory/thread_count.hpp"

namespace norvanta::memory {

const Err ErrRequestDocumentsTooLarge = Err::New("the documents of this request exceed its limit");
const Err ErrDocumentMemoryExhausted = Err::New("the documents of the requests under way fill the memory budget");

namespace {

struct AllowanceKeyTag {};
constexpr AllowanceKeyTag kAllowanceKeyTag{};
const ContextKey kAllowanceKey{&kAllowanceKeyTag, "document_allowance"};

}  // namespace

// The budget's lock. While it is held the thread's allocations are not told to its account, whose
// cover would take this lock again.
class ByteBudget::Lock {
 public:
  explicit Lock(const ByteBudget& budget) : lock_(budget.mu_) {}
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

 private:
  Bookkeeping bookkeeping_;  // first: in force before the lock is taken, until it is let go
  std::unique_lock<std::mutex> lock_;
};

ByteBudget::ByteBudget(std::uint64_t total, ReservationPace pace, std::chrono::steady_clock::duration let_go_wait,
                       std::string from)
    : total_(total),
      from_(std::move(from)),
      pace_(pace),
      let_go_wait_(let_go_wait),
      courier_([this](std::stop_token stop) { Courier(std::move(stop)); }) {}

ByteBudget::~ByteBudget() {
  courier_.request_stop();
  WakeCourier();
}

std::uint64_t ByteBudget::InUse() const {
  Lock lock(*this);
  return used_;
}

void ByteBudget::WakeCourier() {
  courier_wakes_.fetch_add(1, std::memory_order_release);
  courier_wakes_.notify_one();
}

void ByteBudget::Courier(std::stop_token stop) {
  std::uint32_t seen = 0;
  for (;;) {
    courier_wakes_.wait(seen, std::memory_order_acquire);
    seen = courier_wakes_.load(std::memory_order_acquire);
    if (stop.stop_requested()) return;
    Lock lock(*this);
    TellRefused(lock);
  }
}

void ByteBudget::TellRefused(Lock& lock) {
  while (!untold_.empty()) {
    ByteAllowance* refused = untold_.front();
    untold_.erase(untold_.begin());
    // The hook is copied under the lock: a refused request may end before it is called.
    std::function<void(const Refusal&)> hook = refused->on_refused_;
    const Refusal refusal = refused->refusal_;
    lock.unlock();
    if (hook) hook(refusal);
    lock.lock();
  }
}

DocumentMemoryChoice DefaultDocumentMemory() {
  const MemoryFigures memory = ReadMemoryFigures();
  if (memory.total == 0) return {std::uint64_t{1} << 30, "1 GiB, the machine's memory being unknown"};
  return {memory.total / 4, "a quarter of " + memory.total_from};
}

bool ByteBudget::ReleaseBehindPace(const ByteAllowance& asking, std::uint64_t wanted, Clock::time_point now) {
  // The time the rest of a reservation would take at its pace so far; the largest for one that
  // received nothing.
  auto eta = [now](const ByteAllowance& a) {
    const double elapsed = std::chrono::duration<double>(now - *a.pace_from_).count();
    if (a.counted_ == 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(a.held_ - a.KeptLocked()) * elapsed / static_cast<double>(a.counted_);
  };
  const double horizon = std::chrono::duration<double>(pace_.Horizon).count();
  std::vector<std::pair<double, ByteAllowance*>> behind;
  std::uint64_t releasable = 0;
  for (ByteAllowance* a : reserving_) {
    // A body the server has not asked for yet is not late.
    if (a == &asking || !a->pace_from_ || now - *a->pace_from_ < pace_.Grace || a->held_ <= a->KeptLocked()) {
      continue;
    }
    if (const double left = eta(*a); left > horizon) {
      behind.emplace_back(left, a);
      releasable += a->held_ - a->KeptLocked();
    }
  }
  // None is released for a want that all of them together could not meet.
  if (Free() + releasable < wanted) return false;
  std::sort(behind.begin(), behind.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [left, a] : behind) {
    if (Free() >= wanted) break;
    a->ReleaseUnreceivedLocked();
  }
  return true;
}

ByteAllowance* ByteBudget::YoungestHolderAfter(const ByteAllowance& asking) const {
  for (auto it = live_.rbegin(); it != live_.rend() && (*it)->age_ > asking.age_; ++it) {
    if (!(*it)->refused_ && (*it)->held_ > 0) return *it;
  }
  return nullptr;
}

std::uint64_t ByteBudget::HeldByRefused() const {
  std::uint64_t held = 0;
  for (const ByteAllowance* a : live_) {
    if (a->refused_) held += a->held_;
  }
  return held;
}

void ByteBudget::Changed() {
  ++generation_;
  changed_.notify_all();
}

bool ByteBudget::WaitForChange(Lock& lock, const std::stop_token& stop, Clock::time_point until) {
  const std::uint64_t seen = generation_;
  return changed_.wait_until(lock, stop, until, [&] { return generation_ != seen; });
}

ByteAllowance::ByteAllowance(std::shared_ptr<ByteBudget> budget, std::uint64_t limit, std::stop_token stop,
                             std::string limit_from)
    : budget_(std::move(budget)), limit_(limit), stop_(std::move(stop)), limit_from_(std::move(limit_from)) {
  ByteBudget::Lock lock(*budget_);
  age_ = budget_->next_age_++;
  budget_->live_.push_back(this);
}

ByteAllowance::~ByteAllowance() {
  ByteBudget::Lock lock(*budget_);
  budget_->used_ -= held_;
  std::erase(budget_->live_, this);
  std::erase(budget_->reserving_, this);
  std::erase(budget_->untold_, this);
  budget_->Changed();
}

std::uint64_t ByteAllowance::Held() const {
  ByteBudget::Lock lock(*budget_);
  return held_;
}

std::optional<Refusal> ByteAllowance::Refused() const {
  ByteBudget::Lock lock(*budget_);
  if (!refused_) return std::nullopt;
  return refusal_;
}

std::uint64_t ByteAllowance::KeptLocked() const {
  std::uint64_t kept = std::max(counted_, measured_);
  // The account grows within what the share holds without telling it.
  const std::int64_t now = account_count_.load(std::memory_order_relaxed);
  if (now > 0) kept = std::max(kept, static_cast<std::uint64_t>(now));
  return std::min(kept, held_);
}

Err ByteAllowance::RefusalSentinelLocked() const {
  return refusal_.TooLarge ? ErrRequestDocumentsTooLarge : ErrDocumentMemoryExhausted;
}

Err RefusalFor(std::uint64_t total, std::string_view from, std::uint64_t limit, std::string_view limit_from,
               bool too_large) {
  // The budget's figure, by its flag or with where it comes from.
  const std::string budget_figure =
      from.starts_with("--") ? fmt::format("{} allows ({})", from, SizeText(total))
      : from.empty()         ? fmt::format("the memory for documents allows ({})", SizeText(total))
                             : fmt::format("the memory for documents allows ({}, {})", SizeText(total), from);
  if (!too_large) {
    return MemoryRefusalError{
        fmt::format("the requests under way hold all the memory that {}; try again later", budget_figure),
        ErrDocumentMemoryExhausted};
  }
  if (limit >= total) {
    return MemoryRefusalError{fmt::format("the request needs more memory than {}", budget_figure),
                              ErrRequestDocumentsTooLarge};
  }
  const std::string limit_figure = limit_from.empty() ? fmt::format("it may hold ({})", SizeText(limit))
                                                      : fmt::format("{} allows ({})", limit_from, SizeText(limit));
  return MemoryRefusalError{fmt::format("the request needs more memory than {}", limit_figure),
                            ErrRequestDocumentsTooLarge};
}

Err ByteAllowance::RefusalError(bool too_large) const {
  return RefusalFor(budget_->Total(), budget_->From(), limit_, limit_from_, too_large);
}

std::optional<Err> ByteAllowance::Outgrown() const {
  if (!outgrown_.load(std::memory_order_acquire)) return std::nullopt;
  return RefusalError(true);
}

Err ByteAllowance::Outgrow() {
  outgrown_.store(true, std::memory_order_release);
  return RefusalError(true);
}

void ByteAllowance::RefuseLocked(const Refusal& refusal) {
  refused_ = true;
  refusal_ = refusal;
  refused_view_.store(true, std::memory_order_release);
  budget_->untold_.push_back(this);
  // What it counted and what its account holds is held by the request until it lets go; only the
  // rest is free now.
  ReleaseUnreceivedLocked();
}

void ByteAllowance::ReleaseUnreceivedLocked() {
  const std::uint64_t kept = KeptLocked();
  budget_->used_ -= held_ - kept;
  held_ = kept;
  HeldChangedLocked();
  // What arrives from now on is taken as it comes, like a document of unknown length.
  std::erase(budget_->reserving_, this);
  reserving_ = false;
  budget_->Changed();
}

Status ByteAllowance::Reserve(std::uint64_t n) {
  const std::uint64_t ceiling = Ceiling();
  ByteBudget& budget = *budget_;
  ByteBudget::Lock lock(budget);
  const auto waited_enough = ByteBudget::Clock::now() + budget.let_go_wait_;
  for (;;) {
    if (refused_) return Fail(RefusalErrorLocked());
    if (n > ceiling || held_ > ceiling - n) return Fail(Outgrow());
    if (n <= budget.Free() || budget.ReleaseBehindPace(*this, n, ByteBudget::Clock::now())) break;
    // The requests really under way hold the memory: refused at once.
    if (budget.Free() + budget.HeldByRefused() < n) return Fail(RefusalError(false));
    // Refused requests still hold what this one needs and let go of it as soon as they notice:
    // it waits a while for them, as Cover does.
    if (!budget.WaitForChange(lock, stop_, waited_enough)) {
      if (stop_.stop_requested()) return Fail(context::Canceled);
      return Fail(RefusalError(false));
    }
  }
  budget.used_ += n;
  held_ += n;
  HeldChangedLocked();
  if (counted_ == 0 && !reserving_) {
    reserving_ = true;
    budget.reserving_.push_back(this);
  }
  return {};
}

void ByteAllowance::StartPace() {
  ByteBudget::Lock lock(*budget_);
  if (!pace_from_) pace_from_ = ByteBudget::Clock::now();
}

Status ByteAllowance::Take(std::uint64_t n) {
  const std::uint64_t ceiling = Ceiling();
  ByteBudget& budget = *budget_;
  ByteBudget::Lock lock(budget);
  for (;;) {
    if (refused_) return Fail(RefusalErrorLocked());
    if (n > ceiling || counted_ > ceiling - n) return Fail(Outgrow());
    if (counted_ + n <= held_) {
      counted_ += n;
      return {};
    }
    // Within the ceiling, as counted_ + n is.
    const std::uint64_t more = counted_ + n - held_;
    if (more <= budget.Free() || budget.ReleaseBehindPace(*this, more, ByteBudget::Clock::now())) {
      budget.used_ += more;
      held_ += more;
      HeldChangedLocked();
      counted_ += n;
      // Once its reservation is spent, a document grows like one of unknown length.
      std::erase(budget.reserving_, this);
      reserving_ = false;
      return {};
    }
    if (budget.Free() + budget.HeldByRefused() < more) {
      // Room must be made: the youngest younger holder is refused, told without the lock (its
      // hook ends the request's work, which must not wait on the budget), and then looked at
      // again. Without one, this request is the youngest holder and is refused itself.
      ByteAllowance* younger = budget.YoungestHolderAfter(*this);
      (younger != nullptr ? younger : this)->RefuseLocked({more, budget.Free()});
      budget.TellRefused(lock);
      continue;
    }
    // Refused requests still hold what this one needs: it waits until they let go of it.
    const std::uint64_t seen = budget.generation_;
    if (!budget.changed_.wait(lock, stop_, [&] { return budget.generation_ != seen; })) {
      return Fail(context::Canceled);
    }
  }
}

void ByteAllowance::GiveBack(std::uint64_t n) {
  ByteBudget::Lock lock(*budget_);
  counted_ -= std::min(n, counted_);
}

Status ByteAllowance::Cover(std::uint64_t needed, std::uint64_t wanted) {
  const std::uint64_t ceiling = Ceiling();
  ByteBudget& budget = *budget_;
  ByteBudget::Lock lock(budget);
  const auto waited_enough = ByteBudget::Clock::now() + budget.let_go_wait_;
  // Refuses this allowance, to be told on the budget's own thread.
  auto refuse = [&](const Refusal& refusal) {
    RefuseLocked(refusal);
    budget.WakeCourier();
    return Fail(RefusalSentinelLocked());
  };
  // What the account holds once the share covers it.
  auto covered = [&] {
    if (needed > measured_) measured_ = needed;
    return Status{};
  };
  for (;;) {
    if (refused_) return Fail(RefusalSentinelLocked());
    if (needed <= held_) return covered();
    if (needed > ceiling) return refuse({needed, budget.Free(), true});
    const std::uint64_t more = needed - held_;
    if (more <= budget.Free() || budget.ReleaseBehindPace(*this, more, ByteBudget::Clock::now())) {
      // As much as is wanted and free, at least what is needed.
      const std::uint64_t most = std::min(std::max(wanted, needed), ceiling) - held_;
      const std::uint64_t take = std::max(more, std::min(most, budget.Free()));
      budget.used_ += take;
      held_ += take;
      HeldChangedLocked();
      return covered();
    }
    if (budget.Free() + budget.HeldByRefused() < more) {
      // Room must be made, as Take makes it; the younger holder is told by the budget's thread.
      ByteAllowance* younger = budget.YoungestHolderAfter(*this);
      if (younger == nullptr) return refuse({more, budget.Free(), false});
      younger->RefuseLocked({more, budget.Free(), false});
      budget.WakeCourier();
      continue;
    }
    // Refused requests still hold what this one needs: it waits a while for them to let go.
    if (!budget.WaitForChange(lock, stop_, waited_enough)) {
      if (stop_.stop_requested()) return Fail(context::Canceled);
      return refuse({more, budget.Free(), false});
    }
  }
}

Status ByteAllowance::CoverTentatively(std::uint64_t needed) {
  ByteBudget& budget = *budget_;
  ByteBudget::Lock lock(budget);
  if (refused_) return Fail(RefusalSentinelLocked());
  if (needed <= held_) {
    if (needed > measured_) measured_ = needed;
    return {};
  }
  if (needed > Ceiling() || needed - held_ > budget.Free()) return Fail(ErrDocumentMemoryExhausted);
  budget.used_ += needed - held_;
  held_ = needed;
  measured_ = needed;
  HeldChangedLocked();
  return {};
}

Status DocumentCharge::Reserve(std::uint64_t length) {
  if (allowance_ == nullptr) return {};
  if (length > ~std::uint64_t{0} / copies_) return Fail(allowance_->Outgrow());
  return allowance_->Reserve(length * copies_);
}

Status DocumentCharge::CountUpTo(std::uint64_t length) {
  if (allowance_ == nullptr || length <= counted_) return {};
  const std::uint64_t more = length - counted_;
  if (more > ~std::uint64_t{0} / copies_) return Fail(allowance_->Outgrow());
  NV_TRY(allowance_->Take(more * copies_));
  counted_ = length;
  return {};
}

Status DocumentCharge::Admits(std::uint64_t length) const {
  if (allowance_ == nullptr) return {};
  if (length > allowance_->Ceiling() / copies_) return Fail(allowance_->Outgrow());
  return {};
}

Context WithAllowance(const Context& ctx, std::shared_ptr<ByteAllowance> allowance) {
  return ctx.WithValue(kAllowanceKey, std::move(allowance));
}

ByteAllowance* AllowanceOf(const Context& ctx) {
  const auto* held = ctx.ValueAs<std::shared_ptr<ByteAllowance>>(kAllowanceKey);
  return held != nullptr ? held->get() : nullptr;
}

}  // namespace norvanta::memory
