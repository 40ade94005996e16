// Runs one fuzz target once over given inputs, as libFuzzer runs a saved input, without
// libFuzzer: for the test suite, built by any compiler.
//
//   fuzz_replay TARGET PATH...
//
// A PATH that is a folder stands for each file in it (in name order); one that does not exist
// is skipped, so a target without saved reproducers needs no folder. A target that breaks a
// property aborts the program, as it does under libFuzzer; at the end the count of inputs run is
// printed. Exits 2 for an unknown target or no input at all.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "replay_targets.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(int count, char** paths) {
  std::vector<fs::path> inputs;
  for (int i = 0; i < count; ++i) {
    const fs::path path(paths[i]);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(path, ec)) {
      inputs.push_back(path);
    }
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay TARGET PATH...\n");
    return 2;
  }
  const std::string_view wanted = argv[1];
  const auto& targets = norvanta::fuzz::ReplayTargets();
  auto target = std::find_if(targets.begin(), targets.end(), [&](const auto& t) { return t.name == wanted; });
  if (target == targets.end()) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  const std::vector<fs::path> inputs = Inputs(argc - 2, argv + 2);
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz_replay: no input for %s\n", argv[1]);
    return 2;
  }
  if (target->initialize != nullptr) target->initialize(&argc, &argv);
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", input.c_str());
    target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%s: %zu inputs\n", argv[1], inputs.size());
  return 0;
}
