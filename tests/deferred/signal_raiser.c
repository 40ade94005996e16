// A library whose constructor is interrupted by a signal: the handler runs in the middle of the
// first call that opened this library.
#include <signal.h>

__attribute__((constructor)) static void start(void) { raise(SIGUSR1); }

int signal_raiser_answer(void) { return 7; }
