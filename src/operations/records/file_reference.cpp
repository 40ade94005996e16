/*
 * Takes the file identifier out of a link.
 */
#include "operations/records/file_reference.hpp"

namespace norvanta::operations {

std::string FileReference::GetID() {
  // An ID already set wins over the link.
  if (!ID.empty() || URL.empty()) return ID;
  ID = FileIDFromLink(URL);
  return ID;
}

std::string FileIDFromLink(std::string_view link) {
  // "/a/id1/#k" becomes "/a/id1/", then "/a/id1", and gives "id1".
  link = link.substr(0, link.find('#'));
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  while (!link.empty() && is_separator(link.back())) link.remove_suffix(1);
  const std::size_t cut = link.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? link : link.substr(cut + 1));
}

}  // namespace norvanta::operations
