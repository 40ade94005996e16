/* Stands in for the PDF/A converter: writes every descriptor it was started with, one a line as
   "NUMBER TARGET" (a socket reads "socket:[INODE]"), to the file DESCRIPTOR_REPORT names, then
   reads its input to the end and fails, as a converter that cannot convert does. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  char lines[64 * 1024];
  size_t used = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == NULL) return 2;
  const int own = dirfd(fds);
  for (struct dirent* entry; (entry = readdir(fds)) != NULL;) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    char path[sizeof "/proc/self/fd/" + sizeof entry->d_name], target[256];
    snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
    const ssize_t length = readlink(path, target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    const int wrote = snprintf(lines + used, sizeof lines - used, "%s %s\n", entry->d_name, target);
    if (wrote > 0 && (size_t)wrote < sizeof lines - used) used += (size_t)wrote;
  }
  closedir(fds);
  const char* report = getenv("DESCRIPTOR_REPORT");
  FILE* out = report != NULL ? fopen(report, "w") : NULL;
  if (out == NULL) return 3;
  fwrite(lines, 1, used, out);
  fclose(out);
  char drained[4096];
  while (read(0, drained, sizeof drained) > 0) {
  }
  return 1;
}
