// The uxm program's entry: runs the command line and ends with its status.
//
// A failure that escapes the run as an exception is printed as "Something went wrong" and its
// value on standard error and ends the process with status 1: a failure must never read as
// success. Output that could not be written (a full disk, a closed pipe) is reported the same
// way, "<program>: <message>" and status 1.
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

}  // namespace

int main(int argc, char** argv) {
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
