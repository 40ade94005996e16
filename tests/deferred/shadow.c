// A preloaded definition of probe_version: without a version it interposes on the program's
// calls, as a shim does; under a version of its own (shadow.map) a versioned reference passes it
// over.
int probe_version(void) { return 99; }
