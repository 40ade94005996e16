// A definition of read(2) preloaded before the program: the file CUT_FILE names is set to CUT_TO
// bytes at the first read of it from past CUT_AFTER (default: its start) and, when CUT_BEFORE is
// set, from before that offset (a read inside one stretch of the file), as a file that another
// program truncates, or appends to (a CUT_TO beyond its size grows it), while it is read. Reads of
// that file return at most 64 KiB, as any read may, so that the change falls between two reads
// however large a read the program asks for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int cut;

static int IsTheFile(int fd, const char* file) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strcmp(target, file) == 0;
}

ssize_t read(int fd, void* into, size_t count) {
  ssize_t (*next)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* file = getenv("CUT_FILE");
  if (file != NULL && IsTheFile(fd, file)) {
    if (count > 65536) count = 65536;
    const char* after = getenv("CUT_AFTER");
    const char* before = getenv("CUT_BEFORE");
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at > (after != NULL ? atoll(after) : 0) && (before == NULL || at < atoll(before)) &&
        !__atomic_exchange_n(&cut, 1, __ATOMIC_SEQ_CST)) {
      const char* to = getenv("CUT_TO");
      (void)!truncate(file, to != NULL ? atoll(to) : 0);
    }
  }
  return next(fd, into, count);
}
