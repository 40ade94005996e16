#pragma once
// ZIP archives built in memory, every entry deflated. Entry names that come from outside (the
// service, a link) are reduced to safe base names, and no two entries share a name, so an
// archive never unpacks outside its folder or over one of its own files.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::operations {

// The last path element of `name` ("/" and "\" both separators) without control characters;
// "" when nothing usable remains ("", "." or "..").
std::string SafeBaseName(std::string_view name);

// `name`, or, when `taken` holds it, the first of "name (2).ext", "name (3).ext", ... it does not.
std::string UniqueEntryName(const std::set<std::string, std::less<>>& taken, std::string_view name);

class ZipArchive {
 public:
  // The modification time of the entries: the time they are added, or none (the format's zero
  // date and time, as an archive whose entries carry no time).
  enum class EntryTimes { kAdded, kNone };

  explicit ZipArchive(EntryTimes times = EntryTimes::kAdded);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Adds one deflated entry. A name from outside must first go through SafeBaseName; when an
  // entry of that name exists, " (2)", " (3)", ... goes before its extension. Returns the name
  // used.
  Result<std::string> Add(std::string_view name, std::string data);
  // Writes the central directory and gives the archive's bytes; nothing can be added after.
  Result<std::string> Finish();
  std::size_t Count() const { return names_.size(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  EntryTimes times_;
  std::set<std::string, std::less<>> names_;
};

}  // namespace norvanta::operations
