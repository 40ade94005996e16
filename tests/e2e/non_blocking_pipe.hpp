#pragma once
// Runs the built program with one standard stream a pipe whose end the program gets non-blocking
// (O_NONBLOCK on the open file description, as a Node.js parent, socat or a shell after a
// crashed full-screen program hands it over), while the test drives the other end slowly: it
// gives or takes a piece only once the program waits for the pipe.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/run_program.hpp"
#include "support/waiting.hpp"

namespace norvanta::e2e {

// Whether some thread of `pid` is in poll or ppoll: waiting for a descriptor.
inline bool Polling(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool polling = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
    long number = -1;
    if (!(syscall >> number)) continue;
#ifdef SYS_poll
    if (number == SYS_poll) polling = true;
#endif
    if (number == SYS_ppoll) polling = true;
  }
  ::closedir(dir);
  return polling;
}

// Whether `pid`, a child of ours, has ended (left to be waited for).
inline bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the program waits for a descriptor; false when it ended instead.
inline bool WaitUntilPolling(pid_t pid) {
  bool ended = false;
  const bool seen = test_support::Eventually([&] {
    ended = Ended(pid);
    return ended || Polling(pid);
  });
  return seen && !ended;
}

enum class SlowEnd { kStandardInput, kStandardOutput };

// Runs `program` with `args` and the environment of ProgramWords, one stream the non-blocking
// pipe: standard input fed `input` a piece at a time, or standard output read a piece at a time
// into `Ran::out`. The other streams are files of `scratch` (standard input empty).
inline Ran RunWithSlowPipe(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const Scratch& scratch, SlowEnd end,
                           const std::string& input = "", std::size_t piece = 16 * 1024) {
  const auto dir = scratch.dir();
  std::filesystem::create_directories(dir / "home");
  std::ofstream(dir / "stdin", std::ios::binary).flush();
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return {};
  }
  const bool feeding = end == SlowEnd::kStandardInput;
  const int theirs = feeding ? pipe_ends[0] : pipe_ends[1];
  const int ours = feeding ? pipe_ends[1] : pipe_ends[0];
  // On the program's open file description only: the test's end blocks as usual.
  ::fcntl(theirs, F_SETFL, ::fcntl(theirs, F_GETFL) | O_NONBLOCK);

  ProgramWords words(program, args, env, dir / "home");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feeding) {
    posix_spawn_file_actions_adddup2(&actions, theirs, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, (dir / "stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs, 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, test_support::ChildSignals().Get(),
                                  words.argv.data(), words.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(theirs);
  Ran ran;
  if (spawned != 0) {
    ::close(ours);
    ADD_FAILURE() << "cannot start " << program;
    return ran;
  }
  if (feeding) {
    // Each piece once the program has taken the last one whole and waits for more.
    for (std::size_t at = 0; at < input.size(); at += piece) {
      int held = 0;
      const bool drained =
          test_support::Eventually([&] { return Ended(pid) || (::ioctl(ours, FIONREAD, &held) == 0 && held == 0); });
      if (!drained || !WaitUntilPolling(pid)) break;
      const std::string_view next = std::string_view(input).substr(at, piece);
      if (::write(ours, next.data(), next.size()) != static_cast<ssize_t>(next.size())) break;
    }
    ::close(ours);
  } else {
    // A piece at a time, each once the program waits for room in the pipe.
    std::string buffer(piece, '\0');
    for (;;) {
      (void)WaitUntilPolling(pid);
      const ssize_t n = ::read(ours, buffer.data(), buffer.size());
      if (n <= 0) break;
      ran.out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(ours);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ran.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (feeding) ran.out = Slurp(dir / "stdout");
  ran.err = Slurp(dir / "stderr");
  CheckSanitizerLogs(dir);
  return ran;
}

}  // namespace norvanta::e2e
