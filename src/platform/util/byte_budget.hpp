#pragma once
// Memory held for documents, counted: one process-wide budget, and per request an allowance
// within its own limit that draws on the budget and gives everything back when the request
// ends. The Local API puts a request's allowance on its context; the HTTP client and the
// request body count the bytes they hold against the allowance of their context, if any.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::util {

// Sentinels, compared with errors::Is.
extern const Err ErrRequestDocumentsTooLarge;  // "the documents of this request exceed its limit"
extern const Err ErrDocumentMemoryExhausted;   // "the documents of the requests under way fill the memory budget"

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t total) : total_(total) {}
  // Takes `n` bytes; false (and nothing taken) when fewer remain.
  bool TryTake(std::uint64_t n);
  void Give(std::uint64_t n) { used_.fetch_sub(n); }
  std::uint64_t InUse() const { return used_.load(); }
  std::uint64_t Total() const { return total_; }

 private:
  const std::uint64_t total_;
  std::atomic<std::uint64_t> used_{0};
};

// A quarter of the machine's memory.
std::uint64_t DefaultDocumentMemory();

class ByteAllowance {
 public:
  ByteAllowance(std::shared_ptr<ByteBudget> budget, std::uint64_t limit) : budget_(std::move(budget)), limit_(limit) {}
  ~ByteAllowance() { budget_->Give(held_.load()); }
  ByteAllowance(const ByteAllowance&) = delete;
  ByteAllowance& operator=(const ByteAllowance&) = delete;

  // Counts `n` more bytes: fails with ErrRequestDocumentsTooLarge past the limit or past what
  // the whole budget could ever hold, with ErrDocumentMemoryExhausted when the budget has no
  // room now; nothing is counted then.
  Status Take(std::uint64_t n);
  std::uint64_t Held() const { return held_.load(); }
  // The most this allowance could ever hold: its limit, or the whole budget when that is less.
  std::uint64_t Ceiling() const { return limit_ < budget_->Total() ? limit_ : budget_->Total(); }

 private:
  std::shared_ptr<ByteBudget> budget_;
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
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
