// A later release: PROBE_1 kept for programs built against it, PROBE_2 the default now.
int probe_version_1(void) { return 1; }
int probe_version_2(void) { return 2; }
__asm__(".symver probe_version_1, probe_version@PROBE_1");
__asm__(".symver probe_version_2, probe_version@@PROBE_2");
