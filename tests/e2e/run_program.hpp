#pragma once
// Runs the built uxm program in a clean environment and captures what it writes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/child_signals.hpp"

namespace norvanta::e2e {

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  long peak_kib = 0;  // the most memory the process held at once (its peak resident set), KiB
};

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own for one test, removed at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("uxm-e2e-" + std::to_string(::getpid()) + "-" + name)) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The exit status of a program a sanitizer stopped: none the program gives itself.
inline constexpr int kSanitizerExitCode = 86;

// Under a sanitizer run (scripts/sanitize sets its options), the program a test starts is judged
// by the same sanitizers: their options with a distinct exit status and a log beside the run's
// output, which CheckSanitizerLogs reads. Nothing otherwise.
inline void AddSanitizerOptions(std::map<std::string, std::string>& vars, const std::filesystem::path& log_dir) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* options = std::getenv(name);
    if (options == nullptr) continue;
    vars[name] = std::string(options) + ":exitcode=" + std::to_string(kSanitizerExitCode) +
                 ":log_path=" + (log_dir / "sanitizer").string();
  }
}

// Fails the test with every sanitizer report the program left in `log_dir`, and removes them.
inline void CheckSanitizerLogs(const std::filesystem::path& log_dir) {
  if (!std::filesystem::exists(log_dir)) return;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    if (!entry.path().filename().string().starts_with("sanitizer.")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    ADD_FAILURE() << "sanitizer report of the program: "
                  << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(entry.path());
  }
}

// The argument and environment words of a run of `program`: the environment holds only PATH
// (the program's folder first), HOME (an empty folder of `scratch`), the sanitizers' options of a
// sanitizer run and `env`.
struct ProgramWords {
  std::vector<std::string> words, env_words;
  std::vector<char*> argv, envp;
  ProgramWords(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& home) {
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::map<std::string, std::string> vars = {
        {"PATH", std::filesystem::path(program).parent_path().string() + ":/usr/bin:/bin"}, {"HOME", home.string()}};
    AddSanitizerOptions(vars, home.parent_path());
    for (const auto& [k, v] : env) vars[k] = v;
    for (const auto& [k, v] : vars) env_words.push_back(k + "=" + v);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);
  }
};

// Runs `program` with `args` to its end (see ProgramWords for the environment).
inline Ran RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const Scratch& scratch,
                      const std::string& stdin_text = "") {
  auto dir = scratch.dir();
  std::filesystem::create_directories(dir / "home");
  {
    std::ofstream(dir / "stdin", std::ios::binary) << stdin_text;
  }
  ProgramWords words(program, args, env, dir / "home");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (dir / "stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program gets none of the test's own sockets (the fake service's among them).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, program.c_str(), &actions, test_support::ChildSignals().Get(), words.argv.data(),
                  words.envp.data()) == 0) {
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    ran.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    ran.peak_kib = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.out = Slurp(dir / "stdout");
  ran.err = Slurp(dir / "stderr");
  CheckSanitizerLogs(dir);
  return ran;
}

// What a background program's standard streams are: files of the test's folder (an empty one to
// read), or all three closed, as a daemon started carelessly has them.
enum class Streams { kFiles, kClosed };

// A program left running in the background, with its output in files of `scratch` named after
// `name` (standard error on `error_descriptor` instead, a pipe of the test's, when one is given);
// ended (SIGTERM) and waited for when it goes out of scope.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const Scratch& scratch, const std::string& name,
             Streams streams = Streams::kFiles, int error_descriptor = -1)
      : dir_(scratch.dir()), out_(scratch.dir() / (name + ".out")), err_(scratch.dir() / (name + ".err")) {
    std::filesystem::create_directories(scratch.dir() / "home");
    const std::filesystem::path in = scratch.dir() / (name + ".in");
    std::ofstream empty(in);  // made, to be read
    ProgramWords words(program, args, env, scratch.dir() / "home");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams == Streams::kClosed) {
      for (int fd : {0, 1, 2}) posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error_descriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, error_descriptor, 2);
      } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawn(&pid_, program.c_str(), &actions, test_support::ChildSignals().Get(), words.argv.data(),
                    words.envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    Stop();
    CheckSanitizerLogs(dir_);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // True while the program runs; `status` gets its exit status once it has ended on its own.
  bool Running(int* status = nullptr) {
    if (pid_ == 0) return false;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == 0) return true;
    if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    pid_ = 0;
    CheckSanitizerLogs(dir_);
    return false;
  }
  // Waits for the program's end; its exit status (-1 when a signal ended it or nothing ran).
  int Wait() {
    if (pid_ == 0) return -1;
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = 0;
    CheckSanitizerLogs(dir_);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  void Stop() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Sends `signal_number` and waits for the end; the wait status (0 when nothing ran).
  int Interrupt(int signal_number) {
    if (pid_ == 0) return 0;
    kill(pid_, signal_number);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = 0;
    return wstatus;
  }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }
  // The most memory the running process has held at once so far (its peak resident set), KiB;
  // 0 once it ended.
  long PeakKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; pid_ != 0 && std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
  }
  // The process's id; 0 once it ended.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::filesystem::path dir_, out_, err_;
};

}  // namespace norvanta::e2e
