// The uxm program's entry. The command tree arrives with the command-line subsystem; until
// then the entry knows only its version and a short usage.
//
// Every failure ends here as a report on standard error, "<program>: <message>", and exit
// status 1: a failure that escaped the run as an exception, and output that could not be
// written (a full disk, a closed pipe), which would otherwise pass for success.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "platform/config/build_info.hpp"

namespace {

using norvanta::config::BuildVersion;
using norvanta::config::EditionName;

int Run(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-v")) {
    fmt::print("{} version {}\n", EditionName, BuildVersion);
    return 0;
  }
  fmt::print(
      "The {0} CLI signs, registers and verifies documents with Norvanta.\n\n"
      "Usage:\n  {0} [command]\n\nFlags:\n  -h, --help      help for {0}\n"
      "      --version   version for {0}\n",
      EditionName);
  return argc == 1 ? 0 : 1;
}

// Writes the report with C stdio alone, so reporting cannot fail in its turn.
int Report(std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(EditionName.size()), EditionName.data(),
               static_cast<int>(message.size()), message.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    return Report(e.what());
  } catch (...) {
    return Report("unexpected failure");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    return Report(std::string("write standard output: ") + (error != 0 ? std::strerror(error) : "write error"));
  }
  return status;
}
