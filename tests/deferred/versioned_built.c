// The release a program was built against: probe_version at PROBE_1.
int probe_version(void) { return 1; }
