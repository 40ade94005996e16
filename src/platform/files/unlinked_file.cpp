#include "platform/files/unlinked_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace norvanta::files {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Result<UniqueFd> UnlinkedFile(const std::string& folder) {
  UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.Get() >= 0) return file;
  // EISDIR or EINVAL from a kernel without O_TMPFILE, EOPNOTSUPP from a file system without it.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(std::strerror(errno));
  std::string name = folder + "/.uxm-held-XXXXXX";
  file = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
  if (file.Get() < 0) return Fail(std::strerror(errno));
  (void)::unlink(name.c_str());
  return file;
}

}  // namespace norvanta::files
