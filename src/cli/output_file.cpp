#include "cli/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "operations/register/bytes_stream.hpp"
#include "platform/crypto/random.hpp"
#include "platform/util/pending_files.hpp"

namespace norvanta::cli {

namespace {

namespace fs = std::filesystem;

Err SystemError(std::string_view op, std::string_view path, int error) {
  return Err::New(fmt::format("{} {}: {}", op, path, std::strerror(error)));
}

// Outputs written at the same time may share standard output; their writes take turns.
std::mutex g_standard_output_mu;

class StandardOutput final : public OutputFile {
 public:
  explicit StandardOutput(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    std::lock_guard lock(g_standard_output_mu);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out_) return Fail("write standard output: write error");
    return {};
  }
  Status Close() override {
    // Flushed, never closed: later output still goes there.
    std::lock_guard lock(g_standard_output_mu);
    out_.flush();
    if (!out_) return Fail("write standard output: write error");
    return {};
  }

 private:
  std::ostream& out_;
};

class FileWriter final : public OutputFile {
 public:
  // `temporary` empty: `fd` is the target itself.
  FileWriter(int fd, std::string target, std::string temporary)
      : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)), pending_(temporary_) {}
  ~FileWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!done_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  }

  Status Write(std::string_view data) override {
    if (fd_ < 0) return Fail(fmt::format("write {}: output is closed", target_));
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("write", target_, errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status Close() override {
    if (fd_ < 0) return closed_;
    int fd = fd_;
    fd_ = -1;
    closed_ = Finish(fd);
    return closed_;
  }

 private:
  Status Finish(int fd) {
    // A regular file is synced so that a full disk shows here and not after the rename.
    if (!temporary_.empty() && ::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      return Fail(SystemError("sync", target_, e));
    }
    if (::close(fd) != 0) return Fail(SystemError("close", target_, errno));
    if (temporary_.empty()) {
      done_ = true;
      return {};
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(SystemError("rename", target_, errno));
    done_ = true;
    pending_.Release();
    return {};
  }

  int fd_;
  std::string target_;
  std::string temporary_;
  util::PendingFile pending_;  // removed by an interrupting signal until renamed
  bool done_ = false;
  Status closed_;
};

// The file a path finally names when it is a symbolic link, so that the link stays a link.
std::string ResolveLinks(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OpenOutputFile(std::string_view path, std::ostream* standard_output) {
  if (path.empty() || path == "-") {
    return std::unique_ptr<OutputFile>(
        std::make_unique<StandardOutput>(standard_output ? *standard_output : std::cout));
  }
  std::string target = ResolveLinks(std::string(path));
  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(SystemError("open", path, EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    return std::unique_ptr<OutputFile>(std::make_unique<FileWriter>(fd, target, ""));
  }
  // An existing file must be writable by us, as it would have to be to write it in place.
  if (exists && ::access(target.c_str(), W_OK) != 0) return Fail(SystemError("open", path, errno));
  fs::path dir = fs::path(target).parent_path();
  std::string base = fs::path(target).filename().string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = NV_TRY(crypto::RandomHex(6));
    fs::path temporary = dir / fmt::format(".{}.{}.tmp", base, suffix);
    // The process's umask applies to the new file's 0660, as for any file it creates.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(SystemError("open", path, errno));
    }
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
      int e = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return Fail(SystemError("chmod", path, e));
    }
    return std::unique_ptr<OutputFile>(std::make_unique<FileWriter>(fd, target, temporary.string()));
  }
  return Fail(SystemError("open", path, EEXIST));
}

Status CopyToOutput(std::istream& content, OutputFile& output) {
  // A document held in memory is written from where it lies, without passing through a buffer.
  if (auto held = operations::HeldBytes(content); held && content) {
    const std::streamoff at = content.tellg();
    if (at < 0 || static_cast<std::size_t>(at) > held->size()) return Fail("read: input stream failed");
    NV_TRY(output.Write(held->substr(static_cast<std::size_t>(at))));
    content.seekg(0, std::ios::end);
    return {};
  }
  char buffer[1 << 16];
  while (content) {
    content.read(buffer, sizeof buffer);
    std::streamsize n = content.gcount();
    if (n > 0) NV_TRY(output.Write(std::string_view(buffer, static_cast<size_t>(n))));
  }
  if (content.bad()) return Fail("read: input stream failed");
  return {};
}

Status WriteOutputFiles(const Context& ctx, const std::vector<FileOutput>& outputs, std::ostream* standard_output) {
  std::vector<Status> results(outputs.size());
  {
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < outputs.size(); ++i) {
      tasks.emplace_back([&, i] {
        const FileOutput& o = outputs[i];
        if (auto e = ctx.Error()) {
          results[i] = Fail(e);
          return;
        }
        auto out = OpenOutputFile(o.Filepath, standard_output);
        if (!out) {
          results[i] = Fail(Err::Wrapped(
              fmt::format("error opening output file {} err: {}", o.Filepath, out.error().Text()), out.error()));
          return;
        }
        Status copied = o.Content ? CopyToOutput(*o.Content, **out) : Status{};
        if (!copied) {
          results[i] = Fail(
              Err::Wrapped(fmt::format("failed to copy output to file {} err: {}", o.Filepath, copied.error().Text()),
                           copied.error()));
          return;
        }
        if (auto closed = (*out)->Close(); !closed) {
          results[i] = Fail(
              Err::Wrapped(fmt::format("failed to write output file {} err: {}", o.Filepath, closed.error().Text()),
                           closed.error()));
        }
      });
    }
  }
  for (auto& r : results) {
    if (!r) return r;
  }
  return {};
}

}  // namespace norvanta::cli
