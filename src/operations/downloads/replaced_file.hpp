#pragma once
// A file written beside its target under a temporary name and moved over the target only once
// it was written whole and closed, so a failure never leaves a truncated target. A new target
// gets the permission bits 0666 less the process's umask; a replaced one keeps its own.
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"
#include "platform/util/pending_files.hpp"

namespace norvanta::operations {

class ReplacedFile {
 public:
  // Creates the temporary file beside `path`; fails when it cannot be created there.
  static Result<ReplacedFile> Create(std::string_view path);
  ReplacedFile(ReplacedFile&& other) noexcept;
  ReplacedFile& operator=(ReplacedFile&&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplacedFile();

  // Writes `content`, closes the file and moves it over the target. Once only.
  Status Commit(std::string_view content);
  // For a file written piece by piece: the temporary file's descriptor (-1 once committed), and
  // the commit of what was written to it.
  int Fd() const { return fd_; }
  Status Commit();

 private:
  ReplacedFile(std::string target, std::string temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd), pending_(temporary_) {}
  void Abandon();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  util::PendingFile pending_;  // removed by an interrupting signal until renamed
};

}  // namespace norvanta::operations
