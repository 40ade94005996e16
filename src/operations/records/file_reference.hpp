#pragma once
// One input document of an operation, named by its file identifier, by a key-carrying link, by
// its content, or by several of these.
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace norvanta::operations {

struct FileReference {
  std::string ID{};                          // the file identifier at the service (the archive id)
  std::string URL{};                         // archive or signature-request link, key in the fragment
  std::shared_ptr<std::istream> Document{};  // the content, seekable; null when not given

  // ID when set; else the identifier taken from URL (FileIDFromLink), which is kept in ID.
  std::string GetID();
  const std::string& GetURL() const { return URL; }
  bool HasURL() const { return !URL.empty(); }
  bool HaveDocument() const { return Document != nullptr; }
};

// "" for the empty link; else the last path element of the part before the first "#", with
// "/" and "\" both counted as separators and trailing separators ignored.
std::string FileIDFromLink(std::string_view link);

}  // namespace norvanta::operations
