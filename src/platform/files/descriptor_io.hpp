#pragma once
// Reads and writes of descriptors the program shares with others: its standard streams, and what
// it reads from them. Such a descriptor may come non-blocking (O_NONBLOCK set on the open file
// description by whoever holds it too: a Node.js parent, socat, a shell after a full-screen
// program that crashed), and that flag is theirs as much as ours, so it is never cleared: a call
// that would block waits for the descriptor with poll instead, and one that a signal interrupts
// is made again. System calls only, so a signal handler may use them.
#include <sys/types.h>

#include <cstddef>

namespace norvanta::files {

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), or has a condition the next call
// will report (the other end gone, an error). False with errno set when poll itself failed.
bool AwaitDescriptor(int fd, short events);

// read(2) that waits where it would block: the bytes read, 0 at the end, -1 with errno set.
ssize_t ReadWaiting(int fd, void* into, std::size_t size);

// Writes all of `data`, waiting where it would block: 0, or the errno of the failure. `written`,
// when given, gets the bytes that went out (all of them, or those before the failure).
int WriteWaiting(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

}  // namespace norvanta::files
