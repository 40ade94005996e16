// Streams over descriptors: what they read and where they seek, the system's reason for a failed
// read or write, and descriptors that came non-blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/background_writer.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/unique_fd.hpp"
#include "support/full_pipe.hpp"
#include "support/scratch_device.hpp"
#include "support/small_file_system.hpp"

namespace norvanta::files {
namespace {

namespace fs = std::filesystem;

// Bytes that differ at every offset that matters: larger than the read buffer several times.
std::string Varied(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) % 256);
  return bytes;
}

class DescriptorStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("descriptor-stream-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Reads and seeks anywhere in a file give the file's bytes, within what the buffer holds and
// beyond it, from the end, and straight into the caller's memory for large reads.
TEST_F(DescriptorStreamTest, ReadsAndSeeksGiveTheFilesBytes) {
  const std::string bytes = Varied(300 * 1024);
  const fs::path file = dir_ / "file";
  std::ofstream(file, std::ios::binary) << bytes;
  DescriptorStream in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct Step {
    std::streamoff at;  // where to seek from the start; -1: stay, -2: from the end, `back` bytes
    std::size_t count;
  } steps[] = {{0, 10},    {-1, 100}, {5, 3},      {60000, 20000}, {-1, 200000},
               {70000, 1}, {-2, 7},   {299999, 1}, {0, 300 * 1024}};
  std::streamoff expected_at = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.at) + " " + std::to_string(step.count));
    if (step.at >= 0) {
      ASSERT_TRUE(in.seekg(step.at));
      expected_at = step.at;
    } else if (step.at == -2) {
      ASSERT_TRUE(in.seekg(-static_cast<std::streamoff>(step.count), std::ios::end));
      expected_at = static_cast<std::streamoff>(bytes.size() - step.count);
    }
    EXPECT_EQ(in.tellg(), expected_at);
    std::string got(step.count, '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    ASSERT_EQ(static_cast<std::size_t>(in.gcount()), step.count);
    EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(expected_at), step.count));
    expected_at += static_cast<std::streamoff>(step.count);
  }
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  EXPECT_FALSE(in.bad());
}

// A failed read puts the stream in its bad state and keeps the system's reason.
TEST_F(DescriptorStreamTest, AFailedReadKeepsTheSystemsReason) {
  DescriptorStream folder(::open(dir_.c_str(), O_RDONLY | O_CLOEXEC));
  char byte = 0;
  folder.read(&byte, 1);
  EXPECT_TRUE(folder.bad());
  EXPECT_EQ(StreamFailure(folder), "Is a directory");
  std::istringstream memory("text");
  EXPECT_EQ(StreamFailure(memory), "input/output error");
}

// A pipe that came non-blocking and is fed slowly is read to its end, and keeps its flag.
TEST_F(DescriptorStreamTest, ANonBlockingPipeFedSlowlyIsReadWhole) {
  const std::string bytes = Varied(200 * 1024);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd writer(ends[1]);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  DescriptorStream in(ends[0]);
  std::thread feeder([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 10000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::string_view piece = std::string_view(bytes).substr(at, 10000);
      ASSERT_EQ(::write(writer.Get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    writer.Close();
  });
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  feeder.join();
  EXPECT_EQ(got, bytes);
  EXPECT_FALSE(in.bad());
  EXPECT_NE(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
}

// Writes to a pipe that came non-blocking and is read slowly all arrive, and a failed write
// keeps its reason; every later write fails too.
TEST_F(DescriptorStreamTest, WritesWaitForRoomAndAFailureKeepsItsReason) {
  const std::string bytes = Varied(300 * 1024);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  ASSERT_EQ(::fcntl(writer.Get(), F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread drain([&] {
    char piece[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t n = ::read(reader.Get(), piece, sizeof piece);
      if (n <= 0) return;
      got.append(piece, static_cast<std::size_t>(n));
    }
  });
  {
    DescriptorWriteBuffer buffer(writer.Get(), 64 * 1024);
    std::ostream out(&buffer);
    out.write(bytes.data(), 1000);
    out << bytes.substr(1000);
    EXPECT_TRUE(out.flush());
  }
  writer.Close();
  drain.join();
  EXPECT_EQ(got, bytes);

  // A full device of the test's own.
  const test_support::DeviceNode device = test_support::MakeDevice(dir_, "full", test_support::Device::kFull);
  if (!device) GTEST_SKIP() << device.why_not;
  UniqueFd full(::open(device.path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.Get(), 0);
  DescriptorWriteBuffer buffer(full.Get(), 0);
  std::ostream out(&buffer);
  out << "lost";
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(StreamFailure(out, "write error"), "No space left on device");
  out.clear();
  out << "lost too";
  EXPECT_TRUE(out.bad());
}

// Handed to a background writer, writes to a full pipe that nobody reads never wait, whether the
// pipe came blocking or non-blocking, and the stream stays good: what fits in the writer's room
// (what was gathered before first) is kept, what does not is dropped and counted. Once the pipe is
// read again, everything kept comes out in order, with one note in the place of each run of
// dropped lines, the last run's too.
TEST_F(DescriptorStreamTest, HandedToABackgroundWriterWritesNeverWaitAndDropsAreNoted) {
  for (bool non_blocking : {false, true}) {
    SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    const std::size_t filled = test_support::FillPipe(writer.Get(), non_blocking);
    ASSERT_GT(filled, 0u);

    DescriptorWriteBuffer buffer(writer.Get(), 64);  // gathers, as standard output does
    std::ostream out(&buffer);
    out << "gathered first\n";
    auto background = std::make_shared<BackgroundWriter>(
        writer.Get(), 40, [](std::uint64_t dropped, int) { return "dropped " + std::to_string(dropped) + "\n"; });
    buffer.HandTo(background);
    // 15 bytes held so far; the room is 40, those being written counted.
    for (const char* line : {"one\n", "two\n", "a line longer than the room left\n", "and another one that is\n",
                             "four\n", "five\n", "the last line does not fit\n"}) {
      out << line;
    }
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.good());
    EXPECT_EQ(background->Dropped(), 3u);
    EXPECT_FALSE(buffer.WriteOut(std::chrono::steady_clock::now())) << "written into a full pipe";

    const std::string expected = "gathered first\none\ntwo\ndropped 2\nfour\nfive\ndropped 1\n";
    std::string got;
    std::thread drain([&] {
      char piece[4096];
      while (got.size() < filled + expected.size()) {
        const ssize_t n = ::read(reader.Get(), piece, sizeof piece);
        if (n <= 0) return;
        got.append(piece, static_cast<std::size_t>(n));
      }
    });
    EXPECT_TRUE(buffer.WriteOut(std::nullopt));
    drain.join();
    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.substr(filled), expected);
  }
}

// A write that fails (a file on a full disk) loses what it did not put out: those texts are
// counted with the dropped ones, and once the disk has room again the next text comes after a
// note that says how many were lost and why; a text the failure cut short is ended first, so that
// the note is a line of its own. On a file system of the test's own, whose pages fill exactly.
TEST_F(DescriptorStreamTest, TextsThatAFailedWriteLostAreCountedAndTold) {
  const fs::path mount_point = dir_ / "small";
  fs::create_directories(mount_point);
  test_support::SmallFiles disk = test_support::OnSmallFileSystem(mount_point, 1 << 20, {"log", "filler"});
  if (!disk) GTEST_SKIP() << disk.why_not;
  const int log = disk.files[0].Get();
  const int filler = disk.files[1].Get();
  // 96 bytes left on the log's first page, none anywhere else.
  const std::string head = std::string(3999, 'x') + "\n";
  ASSERT_EQ(::write(log, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(test_support::FillUp(filler));

  BackgroundWriter background(log, 1 << 20, [](std::uint64_t dropped, int error) {
    return "lost " + std::to_string(dropped) + (error != 0 ? std::string(": ") + std::strerror(error) : "") + "\n";
  });
  std::vector<std::string> texts;
  for (int i = 1; i <= 10; ++i) {
    texts.push_back("text " + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(22, '.') + "\n");
    ASSERT_EQ(texts.back().size(), 30u);
    EXPECT_TRUE(background.Offer(texts.back()));
  }
  EXPECT_TRUE(background.WaitWritten(std::nullopt));
  // Three texts fit, the fourth in part; seven are lost.
  EXPECT_EQ(background.Dropped(), 7u);

  ASSERT_EQ(::ftruncate(filler, 0), 0);
  EXPECT_TRUE(background.Offer("after\n"));
  EXPECT_TRUE(background.WaitWritten(std::nullopt));
  EXPECT_EQ(background.Dropped(), 7u);
  std::string written(8192, '\0');
  const ssize_t n = ::pread(log, written.data(), written.size(), 0);
  ASSERT_GE(n, 0);
  written.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(written, head + texts[0] + texts[1] + texts[2] + texts[3].substr(0, 6) +
                         "\nlost 7: " + std::strerror(ENOSPC) + "\nafter\n");
}

// Lines written at once from several threads through one buffer come out whole.
TEST_F(DescriptorStreamTest, WritersOnSeveralThreadsNeverCutIntoEachOthersLines) {
  const fs::path file = dir_ / "lines";
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  for (std::size_t room : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(room);
    ASSERT_EQ(::ftruncate(fd.Get(), 0), 0);
    ASSERT_EQ(::lseek(fd.Get(), 0, SEEK_SET), 0);
    {
      DescriptorWriteBuffer buffer(fd.Get(), room);
      std::ostream out(&buffer);
      std::vector<std::jthread> writers;
      for (char name = 'a'; name < 'e'; ++name) {
        writers.emplace_back([&out, name] {
          const std::string line = std::string(300, name) + "\n";
          for (int i = 0; i < 200; ++i) out.write(line.data(), static_cast<std::streamsize>(line.size()));
        });
      }
    }
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      ASSERT_EQ(line.size(), 300u);
      ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(lines, 800);
  }
}

}  // namespace
}  // namespace norvanta::files
