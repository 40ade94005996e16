// A library with nothing to it but a function.
int plain_answer(void) { return 5; }
