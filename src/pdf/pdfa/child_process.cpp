/*
 * Starts a child with posix_spawnp and drives its three streams from a single poll loop in the
 * calling thread. RunChild makes the channels first, passes the child's ends to Spawn and then
 * closes its own copies, an order the loop needs to see end of file. The loop ends when both
 * outputs are closed, or early with a kill when the context ends or poll fails. In either case the
 * child is then reaped, and a failure noted in the loop takes precedence over its exit status.
 */
#include "pdf/pdfa/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/files/child_streams.hpp"
#include "platform/files/unique_fd.hpp"

extern char** environ;

namespace norvanta::pdf::pdfa {

namespace {

using files::UniqueFd;

std::string ErrnoText(std::string_view what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

// A pipe whose both ends are closed on exec; the child gets its end through dup2.
Status MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(ErrnoText("pipe", errno));
  *read_end.Out() = fds[0];
  *write_end.Out() = fds[1];
  return {};
}

// Standard input is a socket pair rather than a pipe: send() with MSG_NOSIGNAL reports a child
// that stopped reading as EPIPE instead of raising SIGPIPE in this process.
Status MakeInputChannel(UniqueFd& ours, UniqueFd& child) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return Fail(ErrnoText("socketpair", errno));
  *ours.Out() = fds[0];
  *child.Out() = fds[1];
  ::shutdown(fds[0], SHUT_RD);
  ::shutdown(fds[1], SHUT_WR);
  return {};
}

// The process's environment with `overrides` ("NAME=value") in place of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // The length test keeps o[name.size()] in range, and the '=' test demands a whole name: for
    // the entry PATH an override "PATHEXT=x" shares the prefix but has 'E' at index 4, so PATH is
    // kept.
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
      return o.size() > name.size() && o.compare(0, name.size(), name) == 0 && o[name.size()] == '=';
    });
    if (!replaced) out.emplace_back(text);
  }
  // Overrides are added whether or not the environment had the name, so they can also introduce
  // new variables.
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

Status Spawn(const std::vector<std::string>& argv, const std::filesystem::path& working_dir, int in, int out, int err,
             const std::vector<std::string>& environment, pid_t& pid) {
  files::ChildStreams streams;
  streams.Use(0, in);
  streams.Use(1, out);
  streams.Use(2, err);
  streams.ChangeDirectory(working_dir.string());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The env pointers below borrow from these strings, so env_text has to live until the spawn call
  // has returned.
  const std::vector<std::string> env_text = ChildEnvironment(environment);
  std::vector<char*> env;
  for (const std::string& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  // posix_spawnp returns the error number instead of setting errno, hence rc goes to ErrnoText.
  int rc = ::posix_spawnp(&pid, args[0], streams.Actions(), nullptr, args.data(), env.data());
  if (rc != 0) return Fail(ErrnoText(fmt::format("exec: \"{}\"", argv[0]), rc));
  return {};
}

}  // namespace

Status RunChild(const Context& ctx, const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                std::string_view input, ChildOutput& output, const std::vector<std::string>& environment) {
  if (argv.empty() || argv[0].empty()) return Fail("exec: no program given");
  UniqueFd in_ours, in_child, out_read, out_write, err_read, err_write;
  NV_TRY(MakeInputChannel(in_ours, in_child));
  NV_TRY(MakePipe(out_read, out_write));
  NV_TRY(MakePipe(err_read, err_write));
  pid_t pid = -1;
  NV_TRY(Spawn(argv, working_dir, in_child.Get(), out_write.Get(), err_write.Get(), environment, pid));
  // While this process held a write end, the matching read end would not reach end of file and the
  // loop below would not finish.
  in_child.Close();
  out_write.Close();
  err_write.Close();
  ::fcntl(in_ours.Get(), F_SETFL, O_NONBLOCK);

  Err failure;
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child end of file on its first read.
  if (input.empty()) in_ours.Close();
  std::array<char, 65536> buffer;
  while (out_read.Get() >= 0 || err_read.Get() >= 0) {
    if (Err e = ctx.Error()) {
      failure = e;
      ::kill(pid, SIGKILL);
      break;
    }
    std::array<pollfd, 3> fds{};
    fds[0] = {in_ours.Get(), POLLOUT, 0};
    fds[1] = {out_read.Get(), POLLIN, 0};
    fds[2] = {err_read.Get(), POLLIN, 0};
    // The 100 ms limit bounds how long an ended context goes unnoticed while the child is silent.
    // Closed descriptors are negative, which poll skips; on a timeout all revents are zero and the
    // loop simply goes round.
    int ready = ::poll(fds.data(), fds.size(), 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = Err::New(ErrnoText("poll", errno));
      ::kill(pid, SIGKILL);
      break;
    }
    if (in_ours.Get() >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The socket is non-blocking, so a send may take only a part: of 100000 bytes it might
      // accept 65536, and the next round offers the remaining 34464.
      ssize_t n = ::send(in_ours.Get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that stops reading early (it has what it needs, or it failed) is judged by its
      // exit status, not by the input it left.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_ours.Close();
    }
    for (auto [index, fd, sink] : {std::tuple{1, &out_read, &output.Out}, std::tuple{2, &err_read, &output.Err}}) {
      // A hang-up may come without POLLIN once the writer is gone; the read then returns 0 and
      // closes this end, which is what lets the loop end.
      if (fd->Get() < 0 || !(fds[index].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      ssize_t n = ::read(fd->Get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd->Close();
      }
    }
  }
  // A child that closed its outputs but still reads its input would otherwise wait for end of file
  // while waitpid waits for it.
  in_ours.Close();

  int status = 0;
  // Runs after a kill too, so that no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(failure ? failure : Err::New(ErrnoText("wait", errno)));
  }
  if (failure) return Fail(failure);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return Fail(fmt::format("exit status {}", WEXITSTATUS(status)));
  return Fail(fmt::format("signal: {}", ::strsignal(WTERMSIG(status))));
}

}  // namespace norvanta::pdf::pdfa
