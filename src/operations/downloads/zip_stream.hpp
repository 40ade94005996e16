#pragma once
// A ZIP archive written to a file as it is made, one deflated entry at a time, through a small
// write buffer: only the entry being added is held in memory (and, for the central directory,
// each entry's name and a few numbers). Each entry's sizes and CRC are known before its header is
// written, so entries need no data descriptors; ZIP64 records are written when an archive grows
// past what the classic ones count (65,535 entries or 4 GiB).
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/replaced_file.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

class ZipStreamWriter {
 public:
  // Writes to `file`, which stays the caller's to commit.
  explicit ZipStreamWriter(files::ReplacedFile& file) : file_(file) {}

  // One entry, deflated, with Unix permission bits `mode` and modification time `modified`.
  // `name` must be a safe base name (SafeBaseName); a name already in the archive is numbered
  // (UniqueEntryName), so no entry unpacks over another.
  Status Add(std::string_view name, std::string_view data, std::uint32_t mode, std::time_t modified);
  // The central directory and the end records; every byte written out. Once.
  Status Finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;
    std::uint16_t dos_time = 0, dos_date = 0;
    std::uint32_t mode = 0;
  };

  static void PutEntryFields(std::string& out, const Entry& e);
  Status Write(std::string_view bytes);
  Status Flush();

  files::ReplacedFile& file_;
  std::string buffer_;  // at most kBufferSize bytes waiting to be written
  std::uint64_t written_ = 0;
  std::vector<Entry> entries_;
  std::set<std::string, std::less<>> names_;
  bool finished_ = false;
};

}  // namespace norvanta::operations
