// A library the program calls one function of; a release of it may lack the other.
int partial_used(void) { return 3; }
#ifndef NV_WITHOUT_UNUSED
int partial_unused(void) { return 4; }
#endif
