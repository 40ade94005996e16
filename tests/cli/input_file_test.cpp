#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "cli/cli_test_support.hpp"
#include "fake/fake_service.hpp"
#include "operations/inputs/descriptor_input.hpp"
#include "operations/inputs/input_file.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"
#include "support/external_tool.hpp"

namespace norvanta::cli {
namespace {

using testing::Logged;

std::string Content(const operations::InputFile& f) {
  return std::string((std::istreambuf_iterator<char>(*f.Document)), std::istreambuf_iterator<char>());
}

TEST(InputWords, WhichWordsAreArchiveLinksAndWebAddresses) {
  struct Case {
    const char* word;
    bool da;
    bool url;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"https://archive.example/d/abc#key=k1&v=2", true, true},
           {"https://example.com/page#section", true, true},
           {"https://example.com/doc.pdf", false, true},
           {"ftp://files.example/doc.pdf", false, true},
           {"https://example.com/doc.pdf#", false, true},
           {"/local/path#frag", false, false},
           {"doc.pdf", false, false},
           {"relative/doc.pdf", false, false},
           {"-", false, false},
           {"", false, false},
       }) {
    EXPECT_EQ(operations::IsDAUrl(c.word), c.da) << c.word;
    EXPECT_EQ(operations::isValidUrl(c.word), c.url) << c.word;
  }
}

TEST(InputWords, SplitAtTheFirstSeparator) {
  EXPECT_EQ(operations::split("a#b#c", '#', true), (std::pair<std::string, std::string>{"a", "b#c"}));
  EXPECT_EQ(operations::split("a#b", '#', false), (std::pair<std::string, std::string>{"a", "#b"}));
  EXPECT_EQ(operations::split("abc", '#', true), (std::pair<std::string, std::string>{"abc", ""}));
}

// Bytes no shorter than a pipe holds several times over, so that taking them whole needs many
// reads while the writer is still writing.
std::string ManyBytes() {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  return bytes;
}

// A writer on its own thread feeding `fd` and closing it, as `cat f |` does.
std::thread Feed(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
}

// A descriptor to read from: a pipe that `writer` feeds `bytes` into, or the file at `path` read
// into up to `offset`; -1 when it cannot be made.
int OpenFeed(bool piped, const std::string& bytes, const std::string& path, off_t offset, std::thread& writer) {
  if (piped) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    writer = Feed(ends[1], bytes);
    return ends[0];
  }
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0 && ::lseek(fd, offset, SEEK_SET) != offset) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Standard input is whatever descriptor 0 is: a pipe, a file redirected from its start, or a
// file another reader has already read into. Each reads whole, from where it stands, and the
// document can be read again from its start.
TEST(OpenInput, StandardInputIsReadWholeFromWhereItStands) {
  const std::string bytes = ManyBytes();
  test_support::ScratchDir dir;
  const std::string path = dir.Put("doc.bin", bytes).string();
  enum class Kind { kPipe, kFile, kFileAfterFive };
  for (Kind kind : {Kind::kPipe, Kind::kFile, Kind::kFileAfterFive}) {
    for (const char* word : {"-", ""}) {
      std::thread writer;
      const off_t offset = kind == Kind::kFileAfterFive ? 5 : 0;
      const int fd = OpenFeed(kind == Kind::kPipe, bytes, path, offset, writer);
      ASSERT_GE(fd, 0);
      const std::string expected = bytes.substr(static_cast<std::size_t>(offset));
      const off_t before = ::lseek(fd, 0, SEEK_CUR);
      operations::InputOptions options;
      options.standard_input = fd;
      auto f = operations::OpenInputFile(Context(), word, "", options);
      if (writer.joinable()) writer.join();
      ASSERT_TRUE(f) << static_cast<int>(kind) << word << ": " << f.error().Text();
      EXPECT_TRUE(Content(*f) == expected) << static_cast<int>(kind);
      f->Document->clear();
      f->Document->seekg(0);
      EXPECT_TRUE(Content(*f) == expected) << static_cast<int>(kind);
      // A file read in place is read through its own opening: the caller's position stays.
      if (kind == Kind::kFile) {
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), before);
      }
      ::close(fd);
    }
  }
}

// The descriptors of this process that are open files in `folder`, and those that are memory
// files, as the system names them.
struct OpenHere {
  int in_folder = 0;
  int in_memory = 0;
};
OpenHere DescriptorsOpen(const std::filesystem::path& folder) {
  OpenHere open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with(folder.string() + "/")) ++open.in_folder;
    if (target.starts_with("/memfd:input")) ++open.in_memory;
  }
  return open;
}

// An input that cannot seek is held in memory up to the bound it is given, and past it goes on in
// an unlinked file of the folder it is given: from a pipe and from a file already read into, the
// whole input either way, read again from its start, with no name left in the folder and nothing
// open once the document is gone.
TEST(OpenInput, AnInputPastTheMemoryBoundGoesOnInAnUnlinkedFile) {
  const std::string bytes = ManyBytes();
  test_support::ScratchDir dir;
  const std::string path = dir.Put("doc.bin", "x" + bytes).string();
  const std::filesystem::path folder = dir / "tmp";
  std::filesystem::create_directories(folder);
  struct Case {
    std::uint64_t bound;
    bool in_file;
  };
  for (const Case& c : {Case{bytes.size() + 1, false}, Case{bytes.size(), false}, Case{bytes.size() - 1, true},
                        Case{1 << 20, true}, Case{0, true}}) {
    for (const bool piped : {true, false}) {
      SCOPED_TRACE(std::to_string(c.bound) + (piped ? " from a pipe" : " from a file read into"));
      std::thread writer;
      const int fd = OpenFeed(piped, bytes, path, 1, writer);
      ASSERT_GE(fd, 0);
      auto held = operations::OpenDescriptor(fd, operations::InputNeed::kDocument,
                                             {.memory_bound = c.bound, .folder = folder.string()});
      if (writer.joinable()) writer.join();
      ::close(fd);
      ASSERT_TRUE(held) << held.error().Text();
      const OpenHere open = DescriptorsOpen(folder);
      EXPECT_EQ(open.in_folder, c.in_file ? 1 : 0);
      EXPECT_EQ(open.in_memory, c.in_file ? 0 : 1);
      EXPECT_TRUE(std::filesystem::is_empty(folder));
      std::istream& document = **held;
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(document), {}) == bytes);
      document.clear();
      document.seekg(1000);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(document), {}) == bytes.substr(1000));
      held->reset();
      EXPECT_EQ(DescriptorsOpen(folder).in_folder, 0);
      EXPECT_EQ(DescriptorsOpen(folder).in_memory, 0);
    }
  }
}

// What is held in memory also moves to the file as soon as the memory available falls below the
// floor it is given (other inputs or programs took memory meanwhile), and stays in memory while it
// does not.
TEST(OpenInput, AnInputMovesToTheFileWhenTheMemoryAvailableFallsBelowItsFloor) {
  const std::string bytes = ManyBytes();
  test_support::ScratchDir dir;
  const std::filesystem::path folder = dir / "tmp";
  std::filesystem::create_directories(folder);
  constexpr std::uint64_t kFloor = std::uint64_t{1} << 30;
  for (const bool falls : {false, true}) {
    SCOPED_TRACE(falls ? "the memory available falls" : "the memory available stays");
    int asked = 0;
    operations::HoldingPlaces places{.memory_bound = std::uint64_t{1} << 40,
                                     .memory_floor = kFloor,
                                     .available = [&] { return falls && ++asked > 1 ? kFloor - 1 : kFloor; },
                                     .folder = folder.string()};
    std::thread writer;
    const int fd = OpenFeed(true, bytes, "", 0, writer);
    ASSERT_GE(fd, 0);
    auto held = operations::OpenDescriptor(fd, operations::InputNeed::kDocument, places);
    writer.join();
    ::close(fd);
    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_EQ(DescriptorsOpen(folder).in_folder, falls ? 1 : 0);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(**held), {}) == bytes);
  }
}

// When the input cannot be held, the error says what failed, the size when it matters, and the
// way out: past the memory bound with a folder that cannot take a file, and a file that cannot
// grow (a limit on file sizes, as a full disk would stop it).
TEST(OpenInput, AnInputThatCannotBeHeldSaysWhatFailedAndWhatToDo) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer of the refused input meets a closed pipe
  test_support::ScratchDir dir;
  const std::string missing = (dir / "missing").string();
  {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer = Feed(ends[1], ManyBytes());
    auto held = operations::OpenDescriptor(ends[0], operations::InputNeed::kDocument,
                                           {.memory_bound = 1000, .folder = missing});
    ::close(ends[0]);  // the writer ends on a closed pipe
    writer.join();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().Text(),
              "cannot hold the input: it is larger than the 1000 bytes of memory it may take, and no file "
              "can be made in " +
                  missing +
                  " for the rest: No such file or directory; set TMPDIR to a folder with room for it, or save the "
                  "input to a file and give the file's path instead");
  }
  const std::string path = dir.Put("doc.bin", "x" + ManyBytes()).string();
  const std::string folder = dir.Path().string();
  // Held in the file from the start, and moved there when memory refuses more (the same limit
  // stops the memory file).
  for (const std::uint64_t bound : {std::uint64_t{0}, std::uint64_t{2} << 20}) {
    SCOPED_TRACE(bound);
    EXPECT_EXIT(
        {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit most{};
          most.rlim_cur = most.rlim_max = std::size_t{1} << 20;
          if (::setrlimit(RLIMIT_FSIZE, &most) != 0) std::_Exit(2);
          const int fd = ::open(path.c_str(), O_RDONLY);
          if (fd < 0 || ::lseek(fd, 1, SEEK_SET) != 1) std::_Exit(2);
          auto held = operations::OpenDescriptor(fd, operations::InputNeed::kDocument,
                                                 {.memory_bound = bound, .folder = folder});
          if (held) std::_Exit(0);
          std::fputs(held.error().Text().c_str(), stderr);
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(1),
        "cannot hold the input: the file in .* that holds it took 1048576 bytes \\(1\\.0 MiB\\) and then failed: "
        "File too large; set TMPDIR to a folder with room for it, or save the input to a file and give the file's "
        "path instead");
  }
}

// How much of a pipe is taken depends on what the command needs: one pass takes nothing before
// the command reads, a whole document is taken to its end, and where a PDF is needed, what is
// none is refused at its first bytes with the rest left in the pipe.
TEST(OpenInput, WhatTheCommandNeedsDecidesHowMuchOfAPipeIsTaken) {
  using operations::InputNeed;
  const std::string junk(60000, 'j');
  const std::string pdf = std::string(1000, ' ') + "%PDF-1.7\n" + std::string(59000, 'p');
  test_support::ScratchDir dir;
  struct Case {
    const char* name;
    InputNeed need;
    std::string bytes;
    const char* error;  // empty: opened
    std::size_t left;   // in the pipe once opened
  };
  const Case cases[] = {
      {"one pass", InputNeed::kOnePass, junk, "", junk.size()},
      {"any document", InputNeed::kDocument, junk, "", 0},
      {"a PDF whose header starts in the first kilobyte", InputNeed::kPdf, pdf, "", 0},
      {"a header too far in", InputNeed::kPdf, std::string(1100, ' ') + "%PDF-1.7\n", "not a PDF document", 81},
      {"no PDF", InputNeed::kPdf, junk, "not a PDF document", junk.size() - 1028},
      {"nothing", InputNeed::kPdf, "", "not a PDF document", 0},
      {"a PDF to seal", InputNeed::kPdfOrXml, pdf, "", 0},
      {"XML to seal", InputNeed::kPdfOrXml, "\xEF\xBB\xBF \n<?xml version=\"1.0\"?><a/>" + junk, "", 0},
      {"neither to seal", InputNeed::kPdfOrXml, junk, "not a PDF or XML document", junk.size() - 1028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(ends[1]);
    auto opened = operations::OpenDescriptor(ends[0], c.need,
                                             {.memory_bound = std::uint64_t{1} << 30, .folder = dir.Path().string()});
    int left = -1;
    ASSERT_EQ(::ioctl(ends[0], FIONREAD, &left), 0);
    EXPECT_EQ(static_cast<std::size_t>(left), c.left);
    ::close(ends[0]);
    if (*c.error != '\0') {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().Text(), c.error);
      EXPECT_EQ(errors::Is(opened.error(), pdf::syntax::NotPdf), c.need == InputNeed::kPdf);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(**opened), {}) == c.bytes);
  }
}

// A path that cannot seek (a FIFO, as `<(cat f)` gives) is read whole once, as standard input.
TEST(OpenInput, APathThatCannotSeekIsReadWhole) {
  const std::string bytes = ManyBytes();
  test_support::ScratchDir dir;
  const std::string fifo = (dir.Path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) Feed(fd, bytes).join();
  });
  auto f = operations::OpenInputFile(Context(), fifo, "", operations::InputOptions{});
  writer.join();
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_TRUE(Content(*f) == bytes);
  f->Document->clear();
  f->Document->seekg(100);
  EXPECT_TRUE(Content(*f) == bytes.substr(100));
}

TEST(OpenInput, LocalInputIsRefusedWhereItIsNotAllowed) {
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  operations::InputOptions options;
  options.allow_local = false;
  for (const char* word : {"-", "doc.pdf"}) {
    auto f = operations::OpenInputFile(*ctx, word, "", options);
    ASSERT_FALSE(f);
    auto e = errors::GetError(f.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, "unable_to_open_input_file");
    EXPECT_EQ(e->Message, "Failed to open input file");
    EXPECT_EQ(e->Trace, tracing::GetTraceContext(*ctx));
  }
}

TEST(OpenInput, AMissingLocalFileGivesTheSystemsReason) {
  auto f = operations::OpenInputFile(Context(), "/nonexistent/doc.pdf", "", operations::InputOptions{});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "open /nonexistent/doc.pdf: No such file or directory");
}

TEST(OpenInput, DownloadsCheckTheAnswersStatus) {
  fake::FakeService fake({fake::Base::Store});
  fake.On(fake::Base::Store, "GET", "/doc.pdf", fake::Answer::Text(200, "%PDF-1.7 body"));
  fake.On(fake::Base::Store, "GET", "/missing.pdf", fake::Answer::Text(404, "<html>not found</html>"));
  const std::string base = fake.Url(fake::Base::Store);

  auto found = operations::OpenInputFile(Context(), base + "/doc.pdf", "", operations::InputOptions{});
  ASSERT_TRUE(found);
  EXPECT_EQ(Content(*found), "%PDF-1.7 body");
  EXPECT_EQ(found->URL, "");

  auto missing = operations::OpenInputFile(Context(), base + "/missing.pdf", "", operations::InputOptions{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "download document: unexpected status 404");

  auto requests = fake.Requests(fake::Base::Store);
  ASSERT_FALSE(requests.empty());
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_FALSE(requests[0].HasHeader("traceparent"));
}

class FakeLinks final : public operations::LinkOpener {
 public:
  Result<std::string> ResolveFirstFile(const Context&, std::string_view link,
                                       std::string_view password) const override {
    resolved = std::string(link) + "|" + std::string(password);
    return std::string("https://archive.example/file/1#key=secretkey");
  }
  Result<std::shared_ptr<std::istream>> FetchDocument(const Context&, std::string_view file_link,
                                                      std::string_view) const override {
    fetched = std::string(file_link);
    return std::shared_ptr<std::istream>(std::make_shared<std::istringstream>("decrypted"));
  }
  mutable std::string resolved, fetched;
};

TEST(OpenInput, ArchiveLinksAreResolvedAndFetchedAndTheirKeysNeverLogged) {
  testing::CapturedLogs logs;
  FakeLinks links;
  operations::InputOptions options;
  options.links = &links;
  auto f = operations::OpenInputFile(Context(), "https://s.example/r/abc#key=requestkey", "pw", options);
  ASSERT_TRUE(f);
  EXPECT_EQ(Content(*f), "decrypted");
  EXPECT_EQ(f->URL, "https://archive.example/file/1#key=secretkey");
  EXPECT_EQ(links.resolved, "https://s.example/r/abc#key=requestkey|pw");
  EXPECT_EQ(links.fetched, f->URL);
  EXPECT_TRUE(Logged(logs, "Resolving input URL")) << logs.Text();
  EXPECT_FALSE(Logged(logs, "requestkey")) << logs.Text();
  EXPECT_FALSE(Logged(logs, "secretkey")) << logs.Text();
}

}  // namespace
}  // namespace norvanta::cli
