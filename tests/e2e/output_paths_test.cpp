// Outputs (`-o`) named by a path that is more than a file's name: a link of an open descriptor,
// a symbolic link that leads nowhere yet or where the caller may not go, and a file that belongs
// to someone else. Each run is `uxm prepare` of a small PDF through the built program; what
// arrives is judged by qpdf.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/document_commands.hpp"
#include "fake/fake_service.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/files/unique_fd.hpp"
#include "platform/urls/url.hpp"
#include "support/child_signals.hpp"
#include "support/external_tool.hpp"
#include "support/fake_signing.hpp"
#include "support/fake_user.hpp"

namespace norvanta::e2e::outputs {
namespace {

namespace fs = std::filesystem;
using fake::Answer;
using fake::Base;
using files::UniqueFd;

// Everything readable from `fd` until its end (or, for a terminal's master, until the other side
// is closed and what it wrote has been read).
std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return got;
    }
  }
}

// The user a test runs the program as where it must not pass every permission check: the test's
// own, or nobody's when the test runs as root.
bool AsRoot() { return ::geteuid() == 0; }
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

class OutputPaths : public CommandsOnDocuments {
 protected:
  // Folders a test closed are opened again, so that its folder can be removed.
  void TearDown() override { OpenUp(Work()); }
  static void OpenUp(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& e : fs::directory_iterator(folder, ignored)) {
      if (e.is_directory(ignored) && !e.is_symlink(ignored)) OpenUp(e.path());
    }
  }

  OutputPaths() {
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, test_support::FakeUserJson(fake, true)));
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/shortener/*", Answer::Status(404));
    fs::create_directories(Work());
    fs::create_directories(scratch.dir() / "home");
    // Readable and searchable by an unprivileged caller.
    fs::permissions(scratch.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Work(), fs::status(scratch.dir()).permissions());
    std::ofstream(Work() / "a.pdf", std::ios::binary) << DocumentPdf();
  }

  // The folder the outputs go to; the run's own files (standard error, home) are beside it.
  fs::path Work() const { return scratch.dir() / "work"; }
  std::vector<std::string> WorkNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Work())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `uxm prepare a.pdf -o OUTPUT` in the work folder with the test's descriptor `out` as its
  // standard output, or with its standard output closed when `out` is kClosed (its standard input
  // too with `input_closed`). An OUTPUT of "/proc/PID/..." names the program's own process number,
  // which the shell that becomes the program gives it.
  static constexpr int kClosed = -1;
  Ran PrepareOnto(const std::string& output, int out, bool input_closed = false) {
    constexpr std::string_view kOwnProcess = "/proc/PID/";
    const bool own_process = output.starts_with(kOwnProcess);
    std::vector<std::string> args = {"prepare", "a.pdf"};
    if (!own_process) args.insert(args.end(), {"-o", output});
    WithService(args);
    std::string program = kUxm;
    if (own_process) {
      args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" -o /proc/$$/" + output.substr(kOwnProcess.size()), kUxm});
      program = "/bin/sh";
    }
    ProgramWords words(program, args, env, scratch.dir() / "home");
    const fs::path err = scratch.dir() / "stderr";
    std::ofstream(scratch.dir() / "stdin").flush();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_closed) {
      posix_spawn_file_actions_addclose(&actions, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, (scratch.dir() / "stdin").c_str(), O_RDONLY, 0);
    }
    if (out == kClosed) {
      posix_spawn_file_actions_addclose(&actions, 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, Work().c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    Ran ran;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, test_support::ChildSignals().Get(), words.argv.data(),
                    words.envp.data()) == 0) {
      int wstatus = 0;
      ::waitpid(pid, &wstatus, 0);
      ran.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ran.err = Slurp(err);
    CheckSanitizerLogs(scratch.dir());
    return ran;
  }

  // Runs `uxm prepare a.pdf -o OUTPUT` in the work folder as an unprivileged caller.
  Ran PrepareUnprivileged(const std::string& output) {
    work_dir = Work();
    return UxmAfter("exec " + Unprivileged(), {"prepare", "a.pdf", "-o", output});
  }
  // What the shell's `>` says of `path` for the same caller: its reason, the text after the last ": ".
  std::string ShellRefusal(const std::string& path) {
    const auto run =
        test_support::RunTool({"/bin/sh", "-c", "cd \"$1\" && " + Unprivileged() + " /bin/sh -c ': > \"$1\"' sh \"$2\"",
                               "sh", Work().string(), path});
    const std::string said = run.output + run.errors;
    const std::size_t colon = said.rfind(": ");
    return colon == std::string::npos ? said : said.substr(colon + 2, said.find('\n', colon) - colon - 2);
  }
  static std::string Unprivileged() {
    return AsRoot() ? "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNogroup) +
                          " --clear-groups"
                    : "";
  }
  // Makes `path` the unprivileged caller's.
  static void GiveToCaller(const fs::path& path) {
    if (AsRoot()) {
      ASSERT_EQ(::lchown(path.c_str(), kNobody, kNogroup), 0) << path;
    }
  }

  // Whether `bytes` are a whole, sound PDF as qpdf reads it.
  void ExpectWholePdf(const std::string& bytes) {
    const fs::path got = scratch.dir() / "got.pdf";
    std::ofstream(got, std::ios::binary) << bytes;
    const auto check = test_support::RunTool({"qpdf", "--check", got.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.errors << "\n" << bytes.size() << " bytes";
    fs::remove(got);
  }
};

// What stands behind the program's standard output.
enum class Behind { kDeletedFile, kNamedFile, kAppendedFile, kPipe, kTerminal, kSocket };
constexpr const char* kBehindNames[] = {"a deleted file", "a named file", "a file opened for appending",
                                        "a pipe",         "a terminal",   "a socket"};

// A path that names an open descriptor is written through, wherever it leads: a file that has no
// name any more, a named file (which stays the same file, not one put in its place), a pipe, a
// terminal and a socket (as a service's journal or socat hands one over, which the kernel does
// not open again through these paths); whether it is named as /dev/stdout, /dev/fd/N,
// /proc/self/fd/N, /proc/PID/fd/N or by a link that leads to one. The link stays a link, and
// nothing is made beside it. The program's own descriptor is written as `-o -` writes it: what
// shares it goes on after the output (as the shell's next command does in
// `{ uxm ... -o /dev/stdout; echo done; } > log`), and a file opened for appending keeps what it
// held.
TEST_F(OutputPaths, APathOfAnOpenDescriptorIsWrittenThroughWhateverStandsBehindIt) {
  const fs::path link = Work() / "to-stdout";
  fs::create_symlink("/proc/self/fd/1", link);
  const std::string log = (Work() / "log").string();
  for (const char* output : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/PID/fd/1", "to-stdout"}) {
    for (Behind behind : {Behind::kDeletedFile, Behind::kNamedFile, Behind::kAppendedFile, Behind::kPipe,
                          Behind::kTerminal, Behind::kSocket}) {
      SCOPED_TRACE(std::string(output) + " onto " + kBehindNames[static_cast<int>(behind)]);
      UniqueFd out, reader;
      struct stat named{};
      switch (behind) {
        case Behind::kDeletedFile:
        case Behind::kNamedFile:
          out = UniqueFd(::open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
          ASSERT_GE(out.Get(), 0);
          ASSERT_EQ(::fstat(out.Get(), &named), 0);
          if (behind == Behind::kDeletedFile) {
            ASSERT_EQ(::unlink(log.c_str()), 0);
          }
          break;
        case Behind::kAppendedFile:
          std::ofstream(log) << "before\n";
          out = UniqueFd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
          ASSERT_GE(out.Get(), 0);
          ASSERT_EQ(::fstat(out.Get(), &named), 0);
          break;
        case Behind::kPipe: {
          int ends[2];
          ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
          reader = UniqueFd(ends[0]);
          out = UniqueFd(ends[1]);
          break;
        }
        case Behind::kSocket: {
          int ends[2];
          ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
          reader = UniqueFd(ends[0]);
          out = UniqueFd(ends[1]);
          break;
        }
        case Behind::kTerminal: {
          reader = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
          ASSERT_GE(reader.Get(), 0);
          ASSERT_EQ(::grantpt(reader.Get()), 0);
          ASSERT_EQ(::unlockpt(reader.Get()), 0);
          out = UniqueFd(::open(::ptsname(reader.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
          ASSERT_GE(out.Get(), 0);
          // Bytes pass unchanged (no line ends made into CR LF).
          struct termios raw{};
          ASSERT_EQ(::tcgetattr(out.Get(), &raw), 0);
          ::cfmakeraw(&raw);
          ASSERT_EQ(::tcsetattr(out.Get(), TCSANOW, &raw), 0);
          break;
        }
      }
      const std::vector<std::string> before = WorkNames();

      Ran ran = PrepareOnto(output, out.Get());
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(ran.err, "");
      std::string arrived;
      if (reader.Get() >= 0) {
        out.Close();  // the program's end is closed too: the reader meets the end
        arrived = ReadToEnd(reader.Get());
      } else {
        // What shares the descriptor writes next.
        ASSERT_EQ(::write(out.Get(), "done\n", 5), 5);
        arrived = ReadToEnd(
            UniqueFd(::open(("/proc/self/fd/" + std::to_string(out.Get())).c_str(), O_RDONLY | O_CLOEXEC)).Get());
        const std::string before = behind == Behind::kAppendedFile ? "before\n" : "";
        ASSERT_TRUE(arrived.starts_with(before) && arrived.ends_with("done\n"))
            << arrived.substr(0, 16) << " ... "
            << arrived.substr(arrived.size() - std::min<std::size_t>(16, arrived.size()));
        arrived = arrived.substr(before.size(), arrived.size() - before.size() - 5);
      }
      ExpectWholePdf(arrived);
      if (behind == Behind::kNamedFile || behind == Behind::kAppendedFile) {
        struct stat now{};
        ASSERT_EQ(::stat(log.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, named.st_ino) << "the file behind the descriptor was replaced";
      }
      EXPECT_EQ(WorkNames(), before);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), "/proc/self/fd/1");
      fs::remove(log);
    }
  }
}

// A closed standard stream is held by a stand-in that takes no output: every path that names it
// fails as `-o -` does (with standard output closed: "Bad file descriptor"), before anything is
// asked of the service, rather than writing the result into nothing; so does a path of standard
// input, open for reading only.
TEST_F(OutputPaths, APathOfAClosedStandardStreamFailsAsTheStreamItself) {
  fs::create_symlink("/proc/self/fd/1", Work() / "to-stdout");
  struct Case {
    const char* output;
    bool input_closed;
  } cases[] = {
      {"-", false},
      {"/dev/stdout", false},
      {"/dev/fd/1", false},
      {"/proc/self/fd/1", false},
      {"/proc/PID/fd/1", false},
      {"to-stdout", false},
      {"/dev/stdin", false},
      {"/dev/stdin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.input_closed ? ", standard input closed" : ""));
    fake.ClearJournal();
    Ran ran = PrepareOnto(c.output, kClosed, c.input_closed);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("Bad file descriptor"), std::string::npos) << ran.err;
    EXPECT_EQ(WorkNames(), (std::vector<std::string>{"a.pdf", "to-stdout"}));
    EXPECT_EQ(CommandRequests().size(), 0u);
  }
}

// The document commands with everything the service does for them: signing and sealing with the
// test certificate, and an archive document behind a signing link for `download`.
class GivenDescriptors : public OutputPaths {
 protected:
  GivenDescriptors() {
    work_dir = Work();
    fake.On(Base::Api, "GET", "/setting", Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})"));
    fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-1"})"));
    fake.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"success"})"));
    test_support::ServeSigning(fake, pdf_signer, xml_signer);
    // The archive knows no link: documents are signed without a lock.
    nlohmann::json user = nlohmann::json::parse(test_support::FakeUserJson(fake, true));
    user["features"]["digital_archive"]["shortener_url"] = fake.Url(Base::Store) + "/short";
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
    fake.On(Base::Store, "GET", "/short/*", Answer::Json(404, R"({"message":"not found"})"));
    std::istringstream plain(DocumentPdf());
    auto sealed = pdf::crypt::EncryptFile(Context(), plain, kDocumentKey);
    EXPECT_TRUE(sealed) << sealed.error().Text();
    fake.On(Base::Store, "GET", "/f1", Answer{200, {}, sealed ? *sealed : std::string(), {}});
    fake.On(Base::Api, "GET", "/file/a1", Answer::Json(200, R"({"name":"contract.pdf"})"));
  }
  // The fake stops before the signers its handlers use are gone.
  ~GivenDescriptors() override { fake.Stop(); }

  // A signing link of the archive document, its key in the fragment.
  std::string SigningLink() const {
    return fake.Url(Base::Api) + "/sign?file-a1=" + urls::QueryEscape(fake.Url(Base::Store) + "/f1") + "#" +
           kDocumentKey;
  }

  // Requests journaled beyond the configuration fetch, once every connection of the run has
  // ended: every byte the program sent the service has been read by then, bytes that made no
  // request among them.
  std::vector<fake::Request> RequestsBeyondConfig() {
    EXPECT_TRUE(fake.WaitForConnectionsEnded(std::chrono::minutes(2)));
    return CommandRequests();
  }

  // "METHOD target" of each request, one a line; "(no request)" for bytes that made none.
  static std::string Listed(const std::vector<fake::Request>& requests) {
    std::string listed;
    for (const fake::Request& r : requests)
      listed += r.method.empty() ? "(no request)\n" : r.method + " " + r.target + "\n";
    return listed;
  }

  static constexpr const char* kDocumentKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  test_support::TestSigner pdf_signer;
  test_support::XmlSealSigner xml_signer;
};

// A path of a descriptor (/dev/fd/N) names only one the caller gave the run. One the caller closed
// fails as a closed stream does, before the service is asked anything but its configuration, even
// where the program has opened a descriptor of its own under that number by then (libcurl's
// socket pair, the kept-alive connection to the service): nothing goes into them, and no stray
// bytes reach the service. One given for writing is written; one given for reading only is
// refused as an output and left as it was, and read as an input.
TEST_F(GivenDescriptors, APathOfADescriptorNamesOnlyOneTheRunWasGiven) {
  enum class Given { kClosed, kForWriting, kReadOnly };
  struct Command {
    const char* name;
    std::vector<std::string> args;  // "FD" stands for /dev/fd/N
  };
  const std::string held = "held by the caller\n";
  const Command commands[] = {
      {"prepare", {"prepare", "a.pdf", "-o", "FD"}},
      {"seal", {"seal", "a.pdf", "-o", "FD"}},
      {"sign", {"sign", "a.pdf", "-o", "FD"}},
      {"download", {"download", SigningLink(), "-o", "FD"}},
      {"prepare's input", {"prepare", "FD", "-o", "from-descriptor.pdf"}},
  };
  struct Case {
    int fd;
    Given given;
  } cases[] = {
      {3, Given::kClosed}, {4, Given::kClosed},     {5, Given::kClosed},     {6, Given::kClosed},
      {9, Given::kClosed}, {3, Given::kForWriting}, {5, Given::kForWriting}, {3, Given::kReadOnly},
  };
  for (const Command& command : commands) {
    const bool input = command.args[1] == "FD";
    for (const Case& c : cases) {
      if (input && c.given == Given::kForWriting) continue;
      const std::string n = std::to_string(c.fd);
      const char* given_names[] = {"closed", "given for writing", "given read-only"};
      SCOPED_TRACE(std::string(command.name) + " with descriptor " + n + " " + given_names[static_cast<int>(c.given)]);
      const fs::path file = Work() / ("descriptor-" + n);
      std::ofstream(file, std::ios::binary) << (input ? DocumentPdf() : held);
      std::string redirection = n + ">&-";
      if (c.given == Given::kForWriting) redirection = n + ">'" + file.string() + "'";
      if (c.given == Given::kReadOnly) redirection = n + "<'" + file.string() + "'";
      std::vector<std::string> args = command.args;
      std::replace(args.begin(), args.end(), std::string("FD"), "/dev/fd/" + n);
      fake.ClearJournal();

      Ran ran = UxmAfter("exec " + redirection, args);
      const std::vector<fake::Request> beyond = RequestsBeyondConfig();
      const bool refused = c.given == Given::kClosed || (c.given == Given::kReadOnly && !input);
      if (refused) {
        EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
        EXPECT_NE((ran.out + ran.err).find("open /dev/fd/" + n + ": Bad file descriptor"), std::string::npos)
            << ran.out << ran.err;
        EXPECT_EQ(Listed(beyond), "");
        EXPECT_EQ(Slurp(file), input ? DocumentPdf() : held);
        continue;
      }
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
      EXPECT_EQ(Listed(beyond).find("(no request)"), std::string::npos) << Listed(beyond);
      const std::string written = Slurp(input ? Work() / "from-descriptor.pdf" : file);
      if (command.args[0] == "download") {
        EXPECT_EQ(written, DocumentPdf());
      } else {
        ExpectWholePdf(written);
      }
    }
  }
}

// A symbolic link that leads nowhere yet gets the file made where it leads, as the shell's `>`
// makes it, through a chain of links and to a folder elsewhere; the links stay links.
TEST_F(OutputPaths, ALinkThatLeadsNowhereYetGetsItsFileMadeWhereItLeads) {
  fs::create_directories(Work() / "elsewhere");
  struct Case {
    std::vector<std::pair<std::string, std::string>> links;  // name, what it leads to
    std::string output;
    fs::path made;
  } cases[] = {
      {{{"dangling.pdf", "made.pdf"}}, "dangling.pdf", Work() / "made.pdf"},
      {{{"first.pdf", "second.pdf"}, {"second.pdf", "elsewhere/chained.pdf"}},
       "first.pdf",
       Work() / "elsewhere" / "chained.pdf"},
      {{{"absolute.pdf", (Work() / "elsewhere" / "absolute-made.pdf").string()}},
       "absolute.pdf",
       Work() / "elsewhere" / "absolute-made.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, Work() / name);
    Ran ran = Uxm({"prepare", (Work() / "a.pdf").string(), "-o", (Work() / c.output).string()});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(Work() / name)) << name;
      EXPECT_EQ(fs::read_symlink(Work() / name), target);
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(c.made)));
    ExpectWholePdf(Slurp(c.made));
  }
}

// The kernel decides whether a link may be followed, as it does for the shell's `>`: a link that
// loops, one into a folder the caller may not enter, and (where fs.protected_symlinks is on) one
// that another user planted in a shared sticky folder are refused with the shell's reason, and
// the link stays as it was with nothing made beside it.
TEST_F(OutputPaths, ALinkTheKernelWillNotFollowForTheCallerIsRefusedAsTheShellRefusesIt) {
  fs::create_directories(Work() / "closed");
  std::ofstream(Work() / "closed" / "secret.pdf") << "secret";
  fs::permissions(Work() / "closed", fs::perms::none);
  fs::create_symlink("closed/secret.pdf", Work() / "hidden.pdf");
  fs::create_symlink("loop.pdf", Work() / "loop.pdf");
  std::vector<std::string> outputs = {"hidden.pdf", "loop.pdf"};

  std::ifstream protection("/proc/sys/fs/protected_symlinks");
  int protected_symlinks = 0;
  protection >> protected_symlinks;
  const bool planted = AsRoot() && protected_symlinks != 0;
  if (planted) {
    // Another user's link in a world-writable sticky folder, to a file of the caller's own.
    fs::create_directories(Work() / "shared");
    fs::permissions(Work() / "shared", fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(Work() / "mine.pdf") << "mine";
    GiveToCaller(Work() / "mine.pdf");
    fs::create_symlink("../mine.pdf", Work() / "shared" / "out.pdf");
    ASSERT_EQ(::lchown((Work() / "shared" / "out.pdf").c_str(), kNobody - 1, kNogroup - 1), 0);
    outputs.push_back("shared/out.pdf");
  } else {
    std::cout << "not tried: a planted link in a shared folder (needs root and fs.protected_symlinks on)\n";
  }
  const std::vector<std::string> before = WorkNames();

  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const std::string reason = ShellRefusal(output);
    ASSERT_FALSE(reason.empty());
    Ran ran = PrepareUnprivileged(output);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE((ran.out + ran.err).find("err: open " + output + ": " + reason + "\n"), std::string::npos)
        << ran.out << ran.err << "(the shell says: " << reason << ")";
    EXPECT_TRUE(fs::is_symlink(Work() / output));
  }
  EXPECT_EQ(WorkNames(), before);
  if (planted) {
    EXPECT_EQ(Slurp(Work() / "mine.pdf"), "mine");
  }
  fs::permissions(Work() / "closed", fs::perms::owner_all);
  EXPECT_EQ(Slurp(Work() / "closed" / "secret.pdf"), "secret");
}

// An output that cannot be written says why of the target itself: a file the caller may not
// write is refused as the open refuses it, and a file in a folder where nothing can be made
// beside it says so, not a reason that seems the target's own.
TEST_F(OutputPaths, AnOutputThatCannotBeWrittenNamesTheTargetsOwnReason) {
  std::ofstream(Work() / "read-only.pdf") << "old";
  GiveToCaller(Work() / "read-only.pdf");
  fs::permissions(Work() / "read-only.pdf", fs::perms::owner_read);
  fs::create_directories(Work() / "locked");
  std::ofstream(Work() / "locked" / "out.pdf") << "old";
  GiveToCaller(Work() / "locked" / "out.pdf");
  fs::permissions(Work() / "locked",
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::string output;
    std::string message;
  } cases[] = {
      {"read-only.pdf", "open read-only.pdf: Permission denied"},
      {"locked/out.pdf", "open locked/out.pdf: no temporary file can be made beside it: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Ran ran = PrepareUnprivileged(c.output);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE((ran.out + ran.err).find("err: " + c.message + "\n"), std::string::npos) << ran.out << ran.err;
    EXPECT_EQ(Slurp(Work() / c.output), "old");
  }
  // A file of /proc takes no file beside it: root, who may open it for writing, is told so. The file
  // is the program's own (its name as a process), not one of the machine's.
  if (AsRoot()) {
    Ran ran = Uxm({"prepare", (Work() / "a.pdf").string(), "-o", "/proc/self/comm"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE((ran.out + ran.err).find("err: open /proc/self/comm: no temporary file can be made beside it: "),
              std::string::npos)
        << ran.out << ran.err;
  }
  fs::permissions(Work() / "locked", fs::perms::owner_all);
}

// A replaced file keeps its owner, group and permission bits: root replacing another user's file
// leaves it that user's, readable by them as before.
TEST_F(OutputPaths, AReplacedFileKeepsItsOwnerAndGroup) {
  if (!AsRoot()) GTEST_SKIP() << "only root may give a file to another user";
  const fs::path out = Work() / "out.pdf";
  std::ofstream(out) << "old";
  ASSERT_EQ(::chown(out.c_str(), kNobody, 1), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  Ran ran = Uxm({"prepare", (Work() / "a.pdf").string(), "-o", out.string()});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, 1u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ExpectWholePdf(Slurp(out));
}

}  // namespace
}  // namespace norvanta::e2e::outputs
