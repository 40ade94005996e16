#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "cli/cli_test_support.hpp"
#include "fake/fake_service.hpp"
#include "operations/inputs/input_file.hpp"
#include "operations/inputs/spooled_input.hpp"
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
      int fd = -1;
      std::thread writer;
      std::string expected = bytes;
      if (kind == Kind::kPipe) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        fd = ends[0];
        writer = Feed(ends[1], bytes);
      } else {
        fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        if (kind == Kind::kFileAfterFive) {
          ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
          expected = bytes.substr(5);
        }
      }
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

// What is taken whole is bounded (by the machine's memory unless told otherwise): an input past
// the bound fails, through a pipe and from a file read into, rather than filling memory.
TEST(OpenInput, AnInputTakenWholeIsBounded) {
  test_support::ScratchDir dir;
  const std::string path = dir.Put("doc.bin", std::string(1005, 'f')).string();
  struct Case {
    std::size_t size;
    bool fits;
  };
  for (const Case& c : {Case{999, true}, Case{1000, true}, Case{1001, false}}) {
    SCOPED_TRACE(c.size);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Feed(ends[1], std::string(c.size, 'p')).join();  // less than a pipe holds
    auto piped = operations::SpoolDescriptor(ends[0], 1000);
    ::close(ends[0]);
    // The same count of bytes left in a file that was read into: copied, not read in place.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(1005 - c.size), SEEK_SET), static_cast<off_t>(1005 - c.size));
    auto filed = operations::SpoolDescriptor(fd, 1000);
    ::close(fd);
    for (auto* spooled : {&piped, &filed}) {
      ASSERT_EQ(spooled->has_value(), c.fits) << (c.fits ? spooled->error().Text() : "");
      if (c.fits) {
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*spooled->value()), {}).size(), c.size);
      } else {
        EXPECT_EQ(spooled->error().Text(), "the input is larger than 1000 bytes");
      }
    }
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
