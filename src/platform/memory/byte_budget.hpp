#pragma once
// Memory held for documents, counted: one process-wide budget, and per request an allowance
// within its own limit that draws on the budget and gives everything back when the request
// ends. The Local API puts a request's allowance on its context; the HTTP client and the
// request body count the bytes they hold against the allowance of their context, if any, and the
// request's memory account (account.hpp) covers what its threads allocate with it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {

// Sentinels, compared with errors::Is.
extern const Err ErrRequestDocumentsTooLarge;  // "the documents of this request exceed its limit"
extern const Err ErrDocumentMemoryExhausted;   // "the documents of the requests under way fill the memory budget"

class ByteAllowance;

// A refusal for memory as the request's answer tells it: what the request needed more of, and
// the figure (with the flag, or where it comes from) that allowed less. It is (errors::Is) one of
// the sentinels above.
struct MemoryRefusalError {
  std::string Message;
  Err Sentinel;
  std::string Text() const { return Message; }
  Err Unwrap() const { return Sentinel; }
};

// When a reservation is judged by its pace: its clock starts when the server first asks for its
// body (the route may do its own work first, such as fetching the service's configuration, and a
// caller is never judged for the server's delay); once the clock has run for `Grace`, the
// reservation is behind its pace while the rest of its document would take longer than `Horizon`
// to arrive at the rate its bytes came so far.
struct ReservationPace {
  std::chrono::steady_clock::duration Grace = std::chrono::seconds(1);
  std::chrono::steady_clock::duration Horizon = std::chrono::seconds(60);
};

// How long an account's cover (ByteAllowance::Cover) and a reservation (ByteAllowance::Reserve)
// wait for refused requests to let go of their shares before they are refused themselves: they
// let go as soon as they notice (their next allocation or step), so the wait only ends for good
// on a request that cannot go on without a lock the waiting thread holds.
inline constexpr std::chrono::steady_clock::duration kLetGoWait = std::chrono::seconds(2);

// What a refused allowance asked for, and what the budget had free then. `TooLarge`: what it
// needed could never fit (past its limit or the whole budget); otherwise the budget was full.
struct Refusal {
  std::uint64_t Asked = 0;
  std::uint64_t Free = 0;
  bool TooLarge = false;
};

// The budget admits documents whole, in the order requests come: a document whose length is
// announced is reserved whole before any of it is read (Reserve), so concurrent uploads cannot
// all run into the budget's edge half-way. A reservation stays whole only while its document
// arrives at a pace that can finish it: when the budget is wanted (a reservation or a share that
// cannot grow), the reservations behind their pace give back what has not arrived yet, the
// slowest first, and from then on hold what arrived and grow like a document of unknown length.
// A document of unknown length grows its share as it arrives (Take). When the budget cannot
// grow, the youngest request younger than the one asking that holds a share is refused at once
// (an older request is never refused for a younger one's sake): it is told through its refusal
// hook, what it reserved and has not received is free at once, and what it received stays
// counted until it lets go of it (its allowance ends), so that the memory actually held never
// exceeds the budget; the asking request waits for that.
//
// A refusal made while an allocation is under way (ByteAllowance::Cover) cannot run the refused
// request's hook on that thread, which may hold any lock: the budget's own thread tells it.
class ByteBudget {
 public:
  // `from` names the figure in refusals: the flag that gave it ("--document-memory"), or where it
  // comes from ("a quarter of the machine's memory").
  explicit ByteBudget(std::uint64_t total, ReservationPace pace = {},
                      std::chrono::steady_clock::duration let_go_wait = kLetGoWait, std::string from = {});
  ~ByteBudget();
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;
  std::uint64_t InUse() const;
  std::uint64_t Total() const { return total_; }
  const std::string& From() const { return from_; }

 private:
  friend class ByteAllowance;
  using Clock = std::chrono::steady_clock;
  class Lock;

  // With the lock held: when the reservations behind their pace (other than `asking`'s) could
  // together free `wanted` bytes, lets them give back what they have not received, the slowest
  // first, until that much is free, and says true; otherwise releases none.
  bool ReleaseBehindPace(const ByteAllowance& asking, std::uint64_t wanted, Clock::time_point now);
  // With the lock held: the youngest allowance younger than `asking` that holds a share and is
  // not refused yet; null when there is none.
  ByteAllowance* YoungestHolderAfter(const ByteAllowance& asking) const;
  // With the lock held: what refused allowances still hold, to be freed when they let go.
  std::uint64_t HeldByRefused() const;
  std::uint64_t Free() const { return total_ - used_; }
  // With the lock held: memory was freed or an allowance refused; waiting takers look again.
  void Changed();
  // With the lock held: waits, letting go of it meanwhile, until the budget changed (true), or
  // `until` passed or `stop` was asked (false).
  bool WaitForChange(Lock& lock, const std::stop_token& stop, Clock::time_point until);
  // Calls the hooks of the allowances refused and not told yet, each without the lock.
  void TellRefused(Lock& lock);
  // Wakes the budget's own thread to tell what was refused (no lock taken, nothing allocated).
  void WakeCourier();
  void Courier(std::stop_token stop);

  const std::uint64_t total_;
  const std::string from_;
  const ReservationPace pace_;
  const std::chrono::steady_clock::duration let_go_wait_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::uint64_t used_ = 0;
  std::uint64_t next_age_ = 0;
  std::uint64_t generation_ = 0;           // counts Changed
  std::vector<ByteAllowance*> live_;       // every allowance, oldest first
  std::vector<ByteAllowance*> reserving_;  // allowances holding a reservation not yet received
  std::vector<ByteAllowance*> untold_;     // refused allowances whose hook was not called yet
  std::atomic<std::uint32_t> courier_wakes_{0};
  std::jthread courier_;  // last: starts once the rest is in place
};

// The error of a refusal for memory (MemoryRefusalError) of a request whose own limit is `limit`,
// named `limit_from` (its flag), drawing on a budget of `total` bytes whose figure comes from
// `from` (ByteBudget::From): `too_large`, it needed more than the smaller of the two figures
// allows (ErrRequestDocumentsTooLarge), else the requests under way hold the budget
// (ErrDocumentMemoryExhausted).
Err RefusalFor(std::uint64_t total, std::string_view from, std::uint64_t limit, std::string_view limit_from,
               bool too_large);

// A budget's size and where the figure comes from.
struct DocumentMemoryChoice {
  std::uint64_t bytes = 0;
  std::string from;  // "--document-memory", "a quarter of the machine's memory", ...
};
// The budget's default: a quarter of the memory the process can have (the machine's, or its
// container's limit where that is smaller: available_memory.hpp).
DocumentMemoryChoice DefaultDocumentMemory();

class ByteAllowance {
 public:
  // `stop` ends a take's wait for memory that a refused request still holds (the request's own
  // cancellation); `limit_from` names the limit in refusals (its flag).
  ByteAllowance(std::shared_ptr<ByteBudget> budget, std::uint64_t limit, std::stop_token stop = {},
                std::string limit_from = {});
  ~ByteAllowance();
  ByteAllowance(const ByteAllowance&) = delete;
  ByteAllowance& operator=(const ByteAllowance&) = delete;

  // Called once when the allowance is refused (by its own Take, or by an older request's that
  // needed its share), on the refusing thread and without the budget's lock; a refusal made by
  // Cover is told on the budget's own thread. Set it before the allowance is shared.
  void OnRefused(std::function<void(const Refusal&)> hook) { on_refused_ = std::move(hook); }

  // Takes `n` bytes from the budget, for counts to come: fails with ErrRequestDocumentsTooLarge
  // past the limit or past what the whole budget could ever hold, with ErrDocumentMemoryExhausted
  // when the requests under way hold the room for it, even after the reservations behind their
  // pace gave back what they have not received (nothing is taken then; the hook is not called,
  // the caller answers itself). Where refused requests still hold what it needs, it waits for
  // them to let go, as Cover does and as long (the budget's let-go wait), and fails as above when
  // they have not by then, or with the stop token's cancellation; it refuses no one.
  Status Reserve(std::uint64_t n);
  // The server asks for the body now: the reservation's pace is counted from here.
  void StartPace();
  // Counts `n` more bytes, within what was reserved first, then taking from the budget. When the
  // budget has no room, refuses younger holders as needed and waits until they have let go.
  // Fails as Reserve does, with ErrDocumentMemoryExhausted when this allowance was refused or is
  // the youngest holder of a budget without room, and with the stop token's cancellation while
  // it waits; nothing is counted then.
  Status Take(std::uint64_t n);
  // Takes `n` bytes that Take counted off again: what they counted is no longer held (a
  // service's answer once decoded, whose records the request's memory account counts from then
  // on). What the allowance holds of the budget stays, so counts to come draw on it first.
  void GiveBack(std::uint64_t n);
  // What this allowance holds of the budget.
  std::uint64_t Held() const;
  // The same, without taking the budget's lock (for an allocation's count).
  std::uint64_t HeldNow() const { return held_view_.load(std::memory_order_acquire); }

  // For the request's memory account (account.hpp): its threads hold `needed` bytes now, as the
  // program's allocation hooks measured them; the share grows to cover them, and up to `wanted`
  // where the budget has that much free (so that it is asked less often). Counts in the share
  // alongside the documents' counts, not on top of them: the share holds the larger of the two.
  // When the budget has no room, younger holders are refused as Take refuses them, and the
  // request waits a little while for them to let go; it is refused itself when it is the
  // youngest holder, when they have not let go in that while, or when `needed` could never fit
  // (ErrRequestDocumentsTooLarge). It runs while an allocation is under way, which may hold any
  // lock: it calls no hook itself (the budget's own thread tells the refused), and its wait is
  // bounded, so that a request that needs a lock this thread holds to let go cannot hold it for
  // good.
  Status Cover(std::uint64_t needed, std::uint64_t wanted);
  // Covers `needed` bytes where the budget has them free now, for a block the request can do
  // without; refuses no one and waits for nothing.
  Status CoverTentatively(std::uint64_t needed);
  // The refusal, once the allowance is refused.
  std::optional<Refusal> Refused() const;
  // What the request's memory account (account.hpp) counts now. Kept with the share, which reads
  // it when it is released or refused, whichever of the two ends first.
  std::atomic<std::int64_t>& AccountCount() { return account_count_; }
  // Whether it is refused, without taking the budget's lock.
  bool RefusedNow() const { return refused_view_.load(std::memory_order_acquire); }
  // The error of a refusal for memory, as the request's answer tells it (MemoryRefusalError):
  // `too_large`, the request needed more than it may ever hold (ErrRequestDocumentsTooLarge),
  // else the requests under way hold the budget (ErrDocumentMemoryExhausted).
  Err RefusalError(bool too_large) const;
  // The error of a count that the request could never hold (ErrRequestDocumentsTooLarge, as
  // RefusalError tells it), once one was turned down (by Reserve, Take or DocumentCharge) and
  // the request went on; none before. A request that answers its own failure after it answers
  // this refusal instead.
  std::optional<Err> Outgrown() const;
  // Remembers that a count the request could never hold was turned down, and gives its error.
  Err Outgrow();
  // The most this allowance could ever hold: its limit, or the whole budget when that is less.
  std::uint64_t Ceiling() const { return limit_ < budget_->Total() ? limit_ : budget_->Total(); }

 private:
  friend class ByteBudget;
  // With the budget's lock held: marks the allowance refused (to be told through its hook); what
  // it reserved and has not received goes back at once, what it received and what its account
  // measured when it lets go.
  void RefuseLocked(const Refusal& refusal);
  // With the budget's lock held: what was reserved and has not arrived goes back to the budget.
  void ReleaseUnreceivedLocked();
  // With the budget's lock held: what the allowance holds for what the request has: its
  // documents' counts, or what its account holds now (or held at its last cover) where that is
  // more; never more than the allowance holds.
  std::uint64_t KeptLocked() const;
  // With the budget's lock held: `held_` changed.
  void HeldChangedLocked() { held_view_.store(held_, std::memory_order_release); }
  // The refusal's sentinel, without its words (for Cover, which may not allocate them).
  Err RefusalSentinelLocked() const;
  Err RefusalErrorLocked() const { return RefusalError(refusal_.TooLarge); }

  std::shared_ptr<ByteBudget> budget_;
  const std::uint64_t limit_;
  const std::stop_token stop_;
  const std::string limit_from_;
  std::atomic<bool> outgrown_{false};  // Outgrow
  std::function<void(const Refusal&)> on_refused_;
  // Under the budget's lock, as all below.
  std::uint64_t age_;                           // the order requests came in
  std::uint64_t counted_ = 0;                   // counted by Take
  std::uint64_t measured_ = 0;                  // the most its account measured that the share covered (Cover)
  std::atomic<std::int64_t> account_count_{0};  // AccountCount
  std::uint64_t held_ = 0;                      // taken from the budget: what was reserved, or counted beyond it
  std::optional<ByteBudget::Clock::time_point> pace_from_;  // when the body was first asked for
  bool reserving_ = false;                                  // listed among the budget's reservations
  bool refused_ = false;
  Refusal refusal_;
  std::atomic<std::uint64_t> held_view_{0};  // held_, for HeldNow
  std::atomic<bool> refused_view_{false};    // refused_, for RefusedNow
};

// A document is counted three times: the bytes read, and what the operation that uses it holds
// beside them while it works (the document engine reads a document whole and writes its result
// whole; measured on a signing of a 512 MiB body: about three times the body at its peak).
inline constexpr std::uint64_t kDocumentCopies = 3;

// A service's answer that is read into records is held once: what its decoding holds beside it
// is counted by the decoding itself, as it is held (json/shaped_decode.hpp).
inline constexpr std::uint64_t kRecordAnswerCopies = 1;

// The count of one document as it is read: each byte is counted once, before it is held, with
// its working copies (`copies` times in all); an announced length can be checked at once.
// Without an allowance it counts nothing and admits everything.
class DocumentCharge {
 public:
  explicit DocumentCharge(ByteAllowance* allowance, std::uint64_t copies = kDocumentCopies)
      : allowance_(allowance), copies_(copies) {}
  // Reserves a document of `length` bytes whole, with its working copies, before any of it is
  // read (ByteAllowance::Reserve); its counts then draw on the reservation.
  Status Reserve(std::uint64_t length);
  // Counts the document's first `length` bytes, where not counted yet.
  Status CountUpTo(std::uint64_t length);
  // ErrRequestDocumentsTooLarge when a document of `length` bytes could never be held: past the
  // request's limit or past the whole budget. Counts nothing (the refusal is remembered:
  // ByteAllowance::Outgrown).
  Status Admits(std::uint64_t length) const;

 private:
  ByteAllowance* allowance_;
  std::uint64_t copies_;
  std::uint64_t counted_ = 0;
};

Context WithAllowance(const Context& ctx, std::shared_ptr<ByteAllowance> allowance);
// The allowance of the context, or null.
ByteAllowance* AllowanceOf(const Context& ctx);

}  // namespace norvanta::memory
