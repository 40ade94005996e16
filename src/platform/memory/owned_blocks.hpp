#pragma once
// The large blocks and the accounts they were counted to (memory's own, for the allocation
// hooks): a block of 256 KiB or more goes back to its own account when it is freed, on whichever
// thread and under whichever account that happens, and to none once its account has ended. A
// document read by one request and let go after its end, or on another thread, would otherwise
// be taken off the wrong account. Small blocks go back to the account of the thread that frees
// them: they are most blocks, and the few a cache keeps across requests matter little.
//
// The table is fixed in size and allocates nothing (the hooks use it from inside an allocation);
// a block it has no room for, or whose account has no number, is counted as a small one.
#include <cstddef>
#include <cstdint>

namespace norvanta::memory {

class Account;

// Blocks from this size on are owned.
inline constexpr std::size_t kOwnedFrom = std::size_t{256} << 10;

// The account ended: the blocks still counted to it go back to no account (0: it had none).
void UnregisterOwner(std::uint32_t owner) noexcept;

// Records that `block` was counted to `account`, giving the account a number among the owners
// with its first block (the process's account is always 1); false when it cannot be recorded.
bool RecordOwnedBlock(const void* block, Account& account) noexcept;

// Forgets `block`. When it was recorded: true, and with the table's lock still held, takes
// `bytes` off its account when that account still lives. False when it was not recorded.
bool ReturnOwnedBlock(const void* block, std::int64_t bytes) noexcept;

}  // namespace norvanta::memory
