#pragma once
// Where a path leads, link by link, and whether it names one of the process's own descriptors:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<its pid>/fd/N, or a link that leads to one. Told from the path alone, before anything is
// opened, for every path the run is given to read or write (the commands' inputs and outputs, the
// claims export, the saved login).
#include <optional>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::files {

// The folder and name of the file the path's last element leads to in the end, its links followed
// (or of the name missing there). `descriptor` when a link on the way is one of /proc's, which
// stand for open descriptors (/dev/stdout leads to /proc/self/fd/1) and lead to a file whatever
// its name, if it has one; the folder and name are then that link's.
struct LastElement {
  std::string folder;
  std::string name;
  bool descriptor = false;
};

// Errors: "open <path>: <reason>" (a path that ends in a folder, a link that cannot be read, too
// many links).
Result<LastElement> FollowLastElement(const std::string& path);

// The descriptor of this process that `path` names, open or not, or none for a path of any other
// kind (another process's descriptor included). A path may name only a descriptor the run was given
// (GivenDescriptor, standard_streams.hpp): any other number fails as a closed stream does,
// "open <path>: Bad file descriptor", whether or not the program has opened one of its own under
// it since (a connection to the service, a library's internal pipe or socket pair).
Result<std::optional<int>> DescriptorNamedBy(std::string_view path);

}  // namespace norvanta::files
