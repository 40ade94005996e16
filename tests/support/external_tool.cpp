/*
 * Runs a program to its end and returns its exit status and both output streams, passing all three
 * streams through files in a temporary directory. Each run makes its own directory, writes the
 * input, spawns, waits, and reads the outputs back before the directory is removed. File errors
 * are thrown, while a program that cannot be started is reported in the result.
 */
#include "support/external_tool.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/child_signals.hpp"

extern char** environ;

namespace norvanta::test_support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "nvtool-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

fs::path ScratchDir::Put(std::string_view name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings a late write error to light before anyone reads the file.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string ScratchDir::Get(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (path_ / name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun RunTool(const std::vector<std::string>& argv, std::string_view input) {
  // The streams go through files, so a tool that writes much before it reads cannot block.
  ScratchDir io;
  const std::string in_path = io.Put("stdin", input).string();
  const std::string out_path = (io.Path() / "stdout").string();
  const std::string err_path = (io.Path() / "stderr").string();
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The tool gets none of the test's own sockets (the fake service's among them).
  posix_spawn_file_actions_addclosefrom_np(&streams, 3);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from `argv`, whose first element names the program, so it must not be
  // empty.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ToolRun run;
  pid_t child = 0;
  const int started = posix_spawnp(&child, args.front(), &streams, ChildSignals().Get(), args.data(), environ);
  posix_spawn_file_actions_destroy(&streams);
  if (started != 0) {
    // The status stays -1 here, and the reason is given in `errors`.
    run.errors = "cannot start " + argv.front();
    return run;
  }
  int wait_status = 0;
  // A signal handled by the test can interrupt the wait, which is then taken up again.
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  // Read only after the wait, when the tool has finished writing; a tool killed by a signal keeps
  // status -1 but its output is still collected.
  run.output = io.Get("stdout");
  run.errors = io.Get("stderr");
  return run;
}

}  // namespace norvanta::test_support
