#pragma once
// Running the real tools that judge outputs (xmllint, xmlsec1, openssl, qpdf, poppler) from
// tests, with scratch directories for their files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norvanta::test_support {

// A fresh directory under the system's temp dir, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of a file of that name in the directory.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes the bytes to a file of that name in the directory and returns its path.
  std::filesystem::path Put(std::string_view name, std::string_view bytes) const;
  // The bytes of a file in the directory.
  std::string Get(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not start or ended by a signal
  std::string output;
  std::string errors;
};

// Runs a program found on PATH with the arguments (no shell), the given bytes on its standard
// input, and collects its standard output and standard error.
ToolRun RunTool(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace norvanta::test_support
