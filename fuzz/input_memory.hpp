#pragma once
// The memory of one input of a target that reads documents, as a Local API request's: an account
// of its own with a share of 256 MiB of one room (platform/memory/account.hpp), so that an input
// that unfolds into more memory than that (the document bomb among the seeds) is refused where it
// allocates, and its road must take the refusal as a failure (a std::bad_alloc thrown deep inside
// qpdf is caught where qpdf is called), in the libFuzzer runs as in the suite's replay. Made
// first thing in the target's entry point.
//
// What a target checks of the road's output (opening it again, reading it back) is the fuzzer's
// own work, not the input's: it runs under the process's account (Judging), so that a large but
// sound output is not refused there for what the road already holds.
//
// Under the sanitizers a block counts by its requested size, while each small block costs several
// times that in red zones and quarantine (or shadow): there the share is 64 MiB, so that the bomb is
// refused before the process grows past libFuzzer's limit of 2 GB.
#include <cstdint>
#include <memory>

#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVANTA_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVANTA_FUZZ_SANITIZED 1
#endif
#endif

namespace norvanta::fuzz {

class InputMemory {
 public:
  InputMemory() : scope_(std::make_shared<memory::Account>(std::make_shared<memory::ByteAllowance>(Room(), Share()))) {}

  // True once the input went past its share: its road failed where it had to, and two readings of
  // it need not agree.
  bool Refused() const { return scope_.account()->Refused().has_value(); }

  // While it lives, the calling thread counts to the process's account.
  [[nodiscard]] static memory::AccountScope Judging() { return memory::AccountScope(nullptr); }

 private:
#if NORVANTA_FUZZ_SANITIZED
  static std::uint64_t Share() { return std::uint64_t{64} << 20; }
#else
  static std::uint64_t Share() { return std::uint64_t{256} << 20; }
#endif
  // One room for every input of the process, made once (its thread is started once).
  static const std::shared_ptr<memory::ByteBudget>& Room() {
    static const auto room = std::make_shared<memory::ByteBudget>(Share());
    return room;
  }
  memory::AccountScope scope_;
};

}  // namespace norvanta::fuzz
