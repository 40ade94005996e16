#pragma once
// Device nodes of a test's own, made in its scratch folder, so that a test of how the program
// treats a device never opens, writes, locks or removes the machine's /dev: a node made with
// mknod (which takes root) behaves as the machine's null, zero or full device does.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace norvanta::test_support {

enum class Device { kNull, kZero, kFull };

struct DeviceNode {
  std::filesystem::path path;
  std::string why_not;  // why no node could be had: the reason a test that needs it is skipped
  explicit operator bool() const { return why_not.empty(); }
};

// Makes `device` as `dir`/`name`, readable and writable by everyone. A node that cannot be made
// (not root) or not opened (a file system mounted nodev, a container that allows no such device)
// is none, and removed again.
inline DeviceNode MakeDevice(const std::filesystem::path& dir, std::string_view name, Device device) {
  const unsigned minor = device == Device::kNull ? 3 : device == Device::kZero ? 5 : 7;
  const std::filesystem::path path = dir / name;
  if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
    return {{},
            std::string("no device node can be made in the scratch folder (it takes root): ") + std::strerror(errno)};
  }
  (void)::chmod(path.c_str(), 0666);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    (void)::unlink(path.c_str());
    return {{},
            std::string("a device node in the scratch folder cannot be opened (a file system mounted nodev, or a "
                        "container that allows no such device): ") +
                std::strerror(error)};
  }
  ::close(fd);
  return {path, ""};
}

}  // namespace norvanta::test_support
