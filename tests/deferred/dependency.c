// A library that another one (needs_dependency.c) calls into; a broken release lacks that function.
#ifndef NV_WITHOUT_FUNCTION
int dependency_answer(void) { return 6; }
#endif
int dependency_other(void) { return 0; }
