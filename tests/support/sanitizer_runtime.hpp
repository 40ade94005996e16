#pragma once
// Preloading into a program of a sanitizer build. The address and thread sanitizers' runtimes
// refuse to start unless they come first among the libraries a program starts with, so a test
// that preloads a library of its own into such a program puts the runtime this test program
// was started with (the same build's) in front of it.
#include <link.h>

#include <string>
#include <string_view>

namespace norvanta::test_support {

// The path of the address or thread sanitizer runtime this process runs with; "" without one.
inline std::string SanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (!name.starts_with("libasan.so") && !name.starts_with("libtsan.so")) return 0;
        *static_cast<std::string*>(out) = std::string(path);
        return 1;
      },
      &found);
  return found;
}

// How many bytes a process holds for each byte of memory its program touches, under the sanitizer
// runtime of this build (this test program's, as the programs it starts): ThreadSanitizer keeps
// four 8-byte shadow words for each 8 bytes of the program's, so 5; otherwise 1 (AddressSanitizer's
// shadow is an eighth, within what the tests of a peak allow). A bound on a process's peak
// memory is a bound on what the program touches, times this.
inline long TouchedMemoryFactor() {
  const std::string runtime = SanitizerRuntime();
  return runtime.substr(runtime.rfind('/') + 1).starts_with("libtsan.so") ? 5 : 1;
}

// The value of LD_PRELOAD that preloads `library` into a program of this build: the sanitizer
// runtime first where there is one.
inline std::string PreloadList(const std::string& library) {
  const std::string runtime = SanitizerRuntime();
  return runtime.empty() ? library : runtime + ":" + library;
}

}  // namespace norvanta::test_support
