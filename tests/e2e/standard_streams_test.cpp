// The program's standard streams through the built program: a closed one never stands for a file
// or connection of the program, a non-blocking one is waited on (but never by the Local API's
// records), and a failed read or write says why, on the command line and in the Local API alike.
#include <poll.h>

#include <algorithm>
#include <csignal>

#include <nlohmann/json.hpp>

#include "e2e/document_commands.hpp"
#include "e2e/local_api.hpp"
#include "e2e/non_blocking_pipe.hpp"
#include "platform/files/unique_fd.hpp"
#include "support/full_pipe.hpp"
#include "support/scratch_device.hpp"
#include "support/small_file_system.hpp"
#include "support/waiting.hpp"

namespace norvanta::e2e {
namespace {

using nlohmann::json;

class StandardStreams : public CommandsOnDocuments {
 protected:
  StandardStreams() {
    // A document of several pieces of the pipe, so that the program waits for it more than once.
    std::string content;
    for (int i = 0; i < 30000; ++i) content += std::to_string(i * 7919 % 10007) + " ";
    document =
        DocumentPdf("", " /Contents 4 0 R",
                    {"<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
    path = Put("doc.pdf", document);
  }

  std::string document;
  std::string path;
};

// A closed standard stream is no stream the program reads or writes: with a result the command
// fails (status 1) and says why where it can; before, the next descriptor the program opened
// took the number, and a result went into the service connection (status 0) or that connection
// was read as the document.
TEST_F(StandardStreams, AClosedStreamFailsTheCommandInsteadOfStandingForAConnection) {
  const std::string hash = IndependentKeccak256(path);
  struct Case {
    const char* closed;
    std::vector<std::string> args;
    int status;
    std::string out;   // the whole of standard output, when it is open
    std::string told;  // on standard error or output
  } cases[] = {
      {"exec >&-", {"hash", "doc.pdf"}, 1, "", "uxm: write standard output: Bad file descriptor"},
      {"exec >&-", {"info", "doc.pdf"}, 1, "", "uxm: write standard output: Bad file descriptor"},
      {"exec <&-", {"info", "-"}, 1, "", "read standard input: Bad file descriptor"},
      {"exec <&-", {"hash", "-"}, 1, "", "read document: Bad file descriptor"},
      {"exec 2>&-", {"hash", "doc.pdf"}, 0, hash, ""},
      {"exec <&- >&- 2>&-", {"hash", "doc.pdf"}, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.closed) + " " + c.args[0] + " " + c.args[1]);
    Ran ran = UxmAfter(c.closed, c.args);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    if (c.status == 0) {
      EXPECT_EQ(ran.out, c.out);
    }
    EXPECT_NE((ran.err + ran.out).find(c.told), std::string::npos) << ran.out << ran.err;
    EXPECT_EQ(ran.err.find("Something went wrong"), std::string::npos) << ran.err;
  }
}

// Output that cannot be written is a failure reported on standard error with the system's
// reason, not a success: the version (the parser's own output) and a command's result onto a full
// device (one of the test's own, made in its folder).
TEST_F(StandardStreams, OutputOntoAFullDeviceFailsWithTheReason) {
  const test_support::DeviceNode full = test_support::MakeDevice(scratch.dir(), "full", test_support::Device::kFull);
  if (!full) GTEST_SKIP() << full.why_not;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"hash", "doc.pdf"}}) {
    SCOPED_TRACE(args[0]);
    Ran ran = UxmAfter("exec >\"" + full.path.string() + "\"", args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.ends_with("uxm: write standard output: No space left on device\n")) << ran.err;
  }
  EXPECT_TRUE(std::filesystem::is_character_file(full.path));
}

// The Local API started with all three streams closed holds /dev/null in their place, not its
// signal pipe, its event loop or a caller's connection (which would get its records); it serves
// every answer whole, and a stop still ends it with status 0.
TEST_F(StandardStreams, TheLocalApiWithItsStreamsClosedKeepsItsRecordsOutOfItsConnections) {
  std::unique_ptr<Background> server;
  std::string port;
  ASSERT_TRUE(StartServerOnAFreePort(kUxm, {"--api", fake.Url(fake::Base::Api), "--api-key", "server-key"}, env,
                                     scratch, server, port, Streams::kClosed));
  for (int fd : {0, 1, 2}) {
    std::error_code error;
    const auto held =
        std::filesystem::read_symlink("/proc/" + std::to_string(server->Pid()) + "/fd/" + std::to_string(fd), error);
    EXPECT_EQ(held.string(), "/dev/null") << fd;
  }
  for (int i = 0; i < 5; ++i) {
    Answer description = Curl({"http://127.0.0.1:" + port + "/openapi.yaml"});
    ASSERT_EQ(description.status, 200) << description.body;
    EXPECT_TRUE(description.body.starts_with("openapi: 3.0.2\n"));
    Answer missing = Curl({"http://127.0.0.1:" + port + "/nothing-here"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"message\":\"Not Found\"}\n");
  }
  const int wstatus = server->Interrupt(SIGTERM);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
}

// Reads what `fd` holds until `enough` says the text so far is enough; false when the pipe gave
// nothing more for two minutes.
template <class Enough>
bool ReadUntil(int fd, std::string& text, Enough enough) {
  char piece[65536];
  while (!enough(text)) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 120'000) <= 0) return false;
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) return false;
    text.append(piece, static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The Local API never waits on its own standard error. With a pipe there that nobody reads (a
// log collector that stalled, a `| tee` that stopped), full before the server starts and handed
// over non-blocking or blocking, every request is answered; the records wait in the server's
// queue and come out once the pipe is read again; and with the pipe full again, SIGTERM ends the
// process with status 0. Before, every request that logged waited on the pipe, and the stop with
// them, until someone read it.
TEST_F(StandardStreams, TheLocalApiNeverWaitsOnAStandardErrorThatNobodyReads) {
  constexpr int kRequests = 300;
  for (bool non_blocking : {true, false}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    files::UniqueFd reader(ends[0]);
    files::UniqueFd writer(ends[1]);
    const std::size_t filled = test_support::FillPipe(writer.Get(), non_blocking);
    ASSERT_GT(filled, 0u);
    std::unique_ptr<Background> server;
    std::string port;
    ASSERT_TRUE(StartServerOnAFreePort(kUxm, {"--api", fake.Url(fake::Base::Api), "--api-key", "server-key"}, env,
                                       scratch, server, port, Streams::kFiles, writer.Get()));
    // One connection, one request after the other, each logged (-vvv) into the full pipe.
    const auto answered = test_support::RunTool(
        {"curl", "-sS", "--max-time", "300", "-o", (scratch.dir() / "answers").string(), "-w", "%{http_code}\n",
         "http://127.0.0.1:" + port + "/nothing-here?n=[1-" + std::to_string(kRequests) + "]"});
    EXPECT_EQ(Count(answered.output, "404\n"), static_cast<std::size_t>(kRequests)) << answered.errors;

    std::string log;
    EXPECT_TRUE(ReadUntil(reader.Get(), log, [&](const std::string& text) {
      return Count(text, "msg=\"No traceparent in request, generating new one\"") >= kRequests;
    })) << log.substr(std::min(log.size(), filled));
    EXPECT_NE(log.find("msg=\"Local API listening\""), std::string::npos);

    ASSERT_GT(test_support::FillPipe(writer.Get(), non_blocking), 0u);
    ASSERT_EQ(::kill(server->Pid(), SIGTERM), 0);
    int status = -1;
    // Bounded only so that a server that never ends cannot hold the suite.
    EXPECT_TRUE(test_support::Eventually([&] { return !server->Running(&status); })) << "still running";
    EXPECT_EQ(status, 0);
  }
}

// What a descriptor's file holds, from its start.
std::string FileBehind(int fd) {
  std::string text;
  char piece[65536];
  for (ssize_t n; (n = ::pread(fd, piece, sizeof piece, static_cast<off_t>(text.size()))) > 0;) {
    text.append(piece, static_cast<std::size_t>(n));
  }
  return text;
}

// The Local API's standard error a file on a full disk: every request is still answered, and the
// records that the failed writes lost are counted; once the disk has room again, the first line
// that gets there is a warning that says how many records were lost and why. Before, they were
// lost without a word. On a file system of 1 MiB of the test's own, which a helper mounts in a
// mount namespace of its own.
TEST_F(StandardStreams, RecordsThatAFullDiskLostAreCountedAndTold) {
  constexpr int kRequests = 100;
  const std::filesystem::path mount_point = scratch.dir() / "small";
  std::filesystem::create_directories(mount_point);
  test_support::SmallFiles disk = test_support::OnSmallFileSystem(mount_point, 1 << 20, {"server.err", "filler"});
  if (!disk) GTEST_SKIP() << disk.why_not;
  const int log = disk.files[0].Get();
  ASSERT_TRUE(test_support::FillUp(disk.files[1].Get()));
  std::unique_ptr<Background> server;
  std::string port;
  ASSERT_TRUE(StartServerOnAFreePort(kUxm, {"--api", fake.Url(fake::Base::Api), "--api-key", "server-key"}, env,
                                     scratch, server, port, Streams::kFiles, log));
  auto ask = [&](int count) {
    return Count(
        test_support::RunTool({"curl", "-sS", "--max-time", "300", "-o", (scratch.dir() / "answers").string(), "-w",
                               "%{http_code}\n",
                               "http://127.0.0.1:" + port + "/nothing-here?n=[1-" + std::to_string(count) + "]"})
            .output,
        "404\n");
  };
  EXPECT_EQ(ask(kRequests), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(FileBehind(log), "");

  ASSERT_EQ(::ftruncate(disk.files[1].Get(), 0), 0);
  EXPECT_EQ(ask(1), 1u);
  std::string text;
  EXPECT_TRUE(test_support::Eventually([&] {
    text = FileBehind(log);
    return text.find("msg=\"No traceparent in request, generating new one\"") != std::string::npos;
  })) << text;
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_NE(first.find("level=WARN msg=\"Log records dropped: standard error did not take them\""), std::string::npos)
      << text.substr(0, 4096);
  EXPECT_NE(first.find(" error=\"No space left on device\""), std::string::npos) << first;
  const std::size_t at = first.find(" records=");
  ASSERT_NE(at, std::string::npos) << first;
  // At least the start's record and one of each request.
  EXPECT_GT(std::stoull(first.substr(at + 9)), static_cast<unsigned long long>(kRequests)) << first;
}

// A document on a non-blocking standard input fed slowly is waited for, and gives what its file
// gives; the input's flag is left as it was (the pipe's other holders share it).
TEST_F(StandardStreams, ANonBlockingStandardInputFedSlowlyIsReadWhole) {
  for (const char* command : {"hash", "info"}) {
    SCOPED_TRACE(command);
    Ran from_file = Uxm({command, path});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    std::vector<std::string> args{command, "-"};
    WithService(args);
    Ran piped = RunWithSlowPipe(kUxm, args, env, scratch, SlowEnd::kStandardInput, document);
    EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.out, from_file.out);
  }
}

// A failed read carries the system's reason, whichever way the command reads its input.
TEST_F(StandardStreams, AFolderOnStandardInputIsRefusedWithTheSystemsReason) {
  std::filesystem::create_directories(Path("folder"));
  for (const char* command : {"hash", "info", "has-pades-signatures", "revoke"}) {
    SCOPED_TRACE(command);
    Ran ran = UxmAfter("exec < folder", {command, "-"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.out.find(": Is a directory"), std::string::npos) << ran.out << ran.err;
  }
  EXPECT_TRUE(CommandRequests().empty());
}

}  // namespace
}  // namespace norvanta::e2e
