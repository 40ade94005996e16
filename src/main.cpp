// The uxm program's entry: runs the command line and ends with its status.
//
// A failure that escapes the run as an exception is printed as "Something went wrong" and its
// value on standard error and ends the process with status 1: a failure must never read as
// success. Output that could not be written (a full disk, a closed pipe) is reported the same
// way, "<program>: <message>" and status 1.
//
// A shared library that cannot be loaded on the first call into it (or at the server's start)
// ends the run as the dynamic loader ends a program whose library is missing, with status 127,
// after removing the run's pending output files, and says so in the same "<program>: " form.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/environment.hpp"
#include "cli/program.hpp"
#include "platform/config/build_info.hpp"
#include "platform/util/allocator_policy.hpp"
#include "platform/util/pending_files.hpp"
#include "server/command.hpp"

namespace {

// Writes the report with C stdio alone, so reporting cannot fail in its turn.
int Report(std::string_view message) {
  std::string_view name = norvanta::config::EditionName;
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(message.size()),
               message.data());
  return 1;
}

int SomethingWentWrong(std::string_view what) {
  std::cout.flush();
  std::fprintf(stderr, "Something went wrong %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

// Appends `text` to the message being built in `out`, within its room.
void Append(char* out, std::size_t room, std::size_t& used, std::string_view text) {
  const std::size_t n = std::min(text.size(), room - 1 - used);
  std::memcpy(out + used, text.data(), n);
  used += n;
  out[used] = '\0';
}

}  // namespace

// Called by the library loader of the program (platform/util/deferred_resolver.c) from wherever
// the failed first call was made: only system calls, no allocation.
extern "C" void norvanta_deferred_failed(const char* soname, const char* function, const char* reason) {
  norvanta::util::RemovePendingFiles();
  char message[1024];
  std::size_t used = 0;
  message[0] = '\0';
  Append(message, sizeof message, used, norvanta::config::EditionName);
  Append(message, sizeof message, used, ": cannot load ");
  Append(message, sizeof message, used, soname);
  if (function != nullptr) {
    Append(message, sizeof message, used, " (for ");
    Append(message, sizeof message, used, function);
    Append(message, sizeof message, used, ")");
  }
  Append(message, sizeof message, used, ": ");
  Append(message, sizeof message, used, reason);
  Append(message, sizeof message, used, "\n");
  for (std::size_t at = 0; at < used;) {
    const ssize_t wrote = ::write(STDERR_FILENO, message + at, used - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    at += static_cast<std::size_t>(wrote);
  }
  ::_exit(127);
}

int main(int argc, char** argv) {
  // The allocator as a command wants it; `uxm server` sets its own when it starts.
  norvanta::util::SetAllocatorPolicy(norvanta::util::AllocatorUse::kCommand);
  int status = 1;
  try {
    norvanta::cli::Args args(argv + 1, argv + argc);
    status = norvanta::cli::Execute(args, norvanta::cli::Environment::Process(), std::cout, std::cerr,
                                    norvanta::server::AddCommands);
  } catch (const std::exception& e) {
    return SomethingWentWrong(e.what());
  } catch (...) {
    return SomethingWentWrong("unexpected failure");
  }
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    Report(std::string("write standard output: ") + (error != 0 ? std::strerror(error) : "write error"));
    return status == 0 ? 1 : status;
  }
  return status;
}
