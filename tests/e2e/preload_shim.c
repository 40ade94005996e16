// A definition of the HTTP client's curl_easy_cleanup preloaded before the program, as key-log,
// tracing and fault-injection shims are: it notes each call in the file SHIM_MARKER names and
// hands on to the library's own definition. The library itself never calls it, so only the
// program's own calls can reach it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

void curl_easy_cleanup(void* handle) {
  const char* marker = getenv("SHIM_MARKER");
  if (marker) {
    int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      (void)!write(fd, "curl_easy_cleanup\n", 18);
      close(fd);
    }
  }
  void (*next)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "curl_easy_cleanup");
  if (next) next(handle);
}
