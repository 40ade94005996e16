#pragma once
// Memory held for documents, counted: one process-wide budget, and per request an allowance
// within its own limit that draws on the budget and gives everything back when the request
// ends. The Local API puts a request's allowance on its context; the HTTP client and the
// request body count the bytes they hold against the allowance of their context, if any.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::util {

// Sentinels, compared with errors::Is.
extern const Err ErrRequestDocumentsTooLarge;  // "the documents of this request exceed its limit"
extern const Err ErrDocumentMemoryExhausted;   // "the documents of the requests under way fill the memory budget"

class ByteAllowance;

// The budget admits documents whole, in the order requests come: a document whose length is
// announced is reserved whole before any of it is read (Reserve), so concurrent uploads cannot
// all run into the budget's edge half-way. A document of unknown length grows its share as it
// arrives (Take); when the budget cannot grow, the youngest of the requests growing theirs is
// refused, so the older ones can end.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t total) : total_(total) {}
  std::uint64_t InUse() const;
  std::uint64_t Total() const { return total_; }

 private:
  friend class ByteAllowance;
  // With the lock held, for `asking`, which cannot grow its share: refuses the youngest growing
  // allowance younger than it (which fails at its next count and gives its share back). False
  // when there is none, nor a younger one already refused that still holds a share: `asking` is
  // then the youngest and is refused itself.
  bool RefuseYoungerThan(const ByteAllowance& asking);

  const std::uint64_t total_;
  mutable std::mutex mu_;
  std::condition_variable room_;  // signalled whenever memory is given back
  std::uint64_t used_ = 0;
  std::uint64_t next_age_ = 0;
  std::vector<ByteAllowance*> growing_;  // allowances that took more than they reserved
};

// A quarter of the machine's memory.
std::uint64_t DefaultDocumentMemory();

// How long a request that cannot grow its share waits for a younger one, refused to make room,
// to give its share back.
inline constexpr std::chrono::seconds kYoungestRefusalWait{10};

class ByteAllowance {
 public:
  ByteAllowance(std::shared_ptr<ByteBudget> budget, std::uint64_t limit);
  ~ByteAllowance();
  ByteAllowance(const ByteAllowance&) = delete;
  ByteAllowance& operator=(const ByteAllowance&) = delete;

  // Takes `n` bytes from the budget now, for counts to come: fails with
  // ErrRequestDocumentsTooLarge past the limit or past what the whole budget could ever hold,
  // with ErrDocumentMemoryExhausted when the budget has no room for all of it now (nothing is
  // taken then).
  Status Reserve(std::uint64_t n);
  // Counts `n` more bytes, within what was reserved first, then taking from the budget. Fails
  // as Reserve does, and with ErrDocumentMemoryExhausted when the budget has no room now and
  // this is the youngest request growing its share, or it was refused to make room for an older
  // one; nothing is counted then.
  Status Take(std::uint64_t n);
  // What this allowance holds of the budget.
  std::uint64_t Held() const;
  // The most this allowance could ever hold: its limit, or the whole budget when that is less.
  std::uint64_t Ceiling() const { return limit_ < budget_->Total() ? limit_ : budget_->Total(); }

 private:
  friend class ByteBudget;
  std::shared_ptr<ByteBudget> budget_;
  const std::uint64_t limit_;
  std::uint64_t age_;          // the order requests came in, under the budget's lock as all below
  std::uint64_t counted_ = 0;  // counted by Take
  std::uint64_t held_ = 0;     // taken from the budget: what was reserved, or counted beyond it
  bool growing_ = false;       // listed among the budget's growing allowances
  bool refused_ = false;       // refused to make room for an older request
};

// A document is counted three times: the bytes read, and what the operation that uses it holds
// beside them while it works (the document engine reads a document whole and writes its result
// whole; measured on a signing of a 512 MiB body: about three times the body at its peak).
inline constexpr std::uint64_t kDocumentCopies = 3;

// The count of one document as it is read: each byte is counted once, before it is held, with
// its working copies; an announced length can be checked at once. Without an allowance it counts
// nothing and admits everything.
class DocumentCharge {
 public:
  explicit DocumentCharge(ByteAllowance* allowance) : allowance_(allowance) {}
  // Reserves a document of `length` bytes whole, with its working copies, before any of it is
  // read (ByteAllowance::Reserve); its counts then draw on the reservation.
  Status Reserve(std::uint64_t length);
  // Counts the document's first `length` bytes, where not counted yet.
  Status CountUpTo(std::uint64_t length);
  // ErrRequestDocumentsTooLarge when a document of `length` bytes could never be held: past the
  // request's limit or past the whole budget. Counts nothing.
  Status Admits(std::uint64_t length) const;

 private:
  ByteAllowance* allowance_;
  std::uint64_t counted_ = 0;
};

Context WithAllowance(const Context& ctx, std::shared_ptr<ByteAllowance> allowance);
// The allowance of the context, or null.
ByteAllowance* AllowanceOf(const Context& ctx);

}  // namespace norvanta::util
