// A library whose constructor leaves errno set, as loading one often does.
#include <errno.h>

__attribute__((constructor)) static void start(void) { errno = EBADF; }

int errno_setter_answer(void) { return 42; }
