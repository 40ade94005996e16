// A library whose function calls into a library of its own (dependency.c).
int dependency_answer(void);

int needs_dependency_answer(void) { return dependency_answer() + 1; }
