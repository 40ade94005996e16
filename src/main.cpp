// The uxm program's entry: runs the command line and ends with its status.
//
// First of all it makes the standard streams safe (files::TakeStandardStreams): a closed one is
// held by /dev/null so that no file or connection of the program takes its number, and output
// waits on a descriptor that came non-blocking. If even that fails, the run ends with status 1.
//
// A failure that escapes the run as an exception is printed as "Something went wrong" and its
// value on standard error and ends the process with status 1: a failure must never read as
// success. Output that could not be written (a full disk, a closed pipe, a closed standard
// output) is reported the same way, "<program>: write standard output: <reason>" and status 1.
//
// A shared library that cannot be loaded on the first call into it (or at the server's start)
// ends the run as the dynamic loader ends a program whose library is missing, with status 127
// (process::ReportLoadFailuresAs).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/environment.hpp"
#include "cli/program.hpp"
#include "platform/config/build_info.hpp"
#include "platform/files/descriptor_io.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/memory/allocator_policy.hpp"
#include "platform/process/deferred_libraries.hpp"
#include "platform/process/exit_deadline.hpp"
#include "platform/process/quick_exit_task.hpp"
#include "server/command.hpp"

namespace {

// Writes a line to standard error straight through its descriptor, so reporting cannot fail in
// its turn on a stream's state.
void WriteError(std::string_view line) { (void)norvanta::files::WriteWaiting(STDERR_FILENO, line.data(), line.size()); }

int Report(std::string_view message) {
  WriteError(std::string(norvanta::config::EditionName) + ": " + std::string(message) + "\n");
  return 1;
}

int SomethingWentWrong(std::string_view what) {
  (void)norvanta::files::WriteGatheredOutput(norvanta::process::ExitDeadline());
  WriteError("Something went wrong " + std::string(what) + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!norvanta::files::TakeStandardStreams()) return Report(std::string("standard streams: ") + std::strerror(errno));
  norvanta::process::ReportLoadFailuresAs(norvanta::config::EditionName);
  // The allocator as a command wants it (the command's memory is limited where its work starts,
  // cli/command/parser.cpp); `uxm server` sets its own when it starts.
  norvanta::memory::SetAllocatorPolicy(norvanta::memory::AllocatorUse::kCommand);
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
  // What is still gathered or queued goes out before the process ends (within the stop's bound for
  // a server that was told to stop).
  if (!norvanta::files::WriteGatheredOutput(norvanta::process::ExitDeadline()) || !std::cout.flush()) {
    Report("write standard output: " + norvanta::files::StreamFailure(std::cout, "write error"));
    if (status == 0) status = 1;
  }
  // A server that was told to stop ends here at once: nothing of the process's static
  // destructors (the libraries' own clean-up among them) runs into the rest of the stop's bound.
  if (norvanta::process::ExitDeadline()) norvanta::process::QuickExit(status);
  return status;
}
