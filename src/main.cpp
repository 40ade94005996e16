// The uxm program's entry. The command tree arrives with the command-line subsystem; until
// then the entry knows only its version and a short usage.
#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "platform/config/build_info.hpp"

int main(int argc, char** argv) {
  using norvanta::config::BuildVersion;
  using norvanta::config::EditionName;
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
