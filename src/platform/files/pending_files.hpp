#pragma once
// Temporary files that an interrupted run must not leave behind. While it exists, a temporary
// output is registered here; the handler that RemovePendingFilesOnInterrupt installs for
// SIGINT, SIGTERM, SIGHUP and SIGQUIT removes every registered file and then lets the signal end the process as
// it would have. The registry is a fixed table the handler reads without locks or allocation.
#include <string>

namespace norvanta::files {

// Registers `path` for the life of the object (a path too long for the table, or a full table,
// is not registered: the file is then left as before). A folder is registered with `folder`: the
// handler removes the files directly in it, then the folder (a working folder holds no folders).
class PendingFile {
 public:
  PendingFile() = default;
  explicit PendingFile(const std::string& path, bool folder = false);
  ~PendingFile();
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Ends the registration (the file was renamed into place or removed).
  void Release();

 private:
  int slot_ = -1;
};

// Removes every registered file and folder, with system calls only: for a run that ends at once
// (a signal, a library that cannot be loaded), from wherever it is.
void RemovePendingFiles();

// Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT (not of one the process was started
// to ignore). Called once at start-up; a command that handles SIGINT and SIGTERM itself (the
// server) installs its own afterwards.
void RemovePendingFilesOnInterrupt();

}  // namespace norvanta::files
