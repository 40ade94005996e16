// The program the tests run in a process of its own: "version" prints what its call of
// probe_version answers (preloaded definitions come first in the scope), "dependency" prints what
// a function of a library whose own dependency is broken answers.
#include <stdio.h>
#include <string.h>

int probe_version(void);
int needs_dependency_answer(void);

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "dependency") == 0) {
    printf("%d\n", needs_dependency_answer());
  } else {
    printf("%d\n", probe_version());
  }
  return 0;
}
