// What the entry points of the libraries loaded on first use record and the resolver reads: each
// library's table (written by the build's generator, cmake/deferred/stubs.py) and the records of
// the functions the linked program calls.
#pragma once

struct norvanta_deferred_library {  // NOLINT(readability-identifier-naming): a C record of the generated code
  const char* soname;
  unsigned count;           // the functions
  const char* names;        // each function's name, then the version the build linked against
                            // ("" for an unversioned one), each ended by a NUL
  const unsigned* offsets;  // where each function's name starts in `names`
  void** slots;             // each function's address once looked up; null before
  void* handle;             // the library once opened (read and written atomically)
};

// One function the linked program calls (one record beside its entry point): where its library is, as an offset from
// the record itself (no relocation), and the function's index in it.
struct norvanta_deferred_use {  // NOLINT(readability-identifier-naming): a C record of the generated code
  int library_offset;
  unsigned index;
};

// What the program may ask of the resolver (deferred_resolver.c).
#ifdef __cplusplus
extern "C" {
#endif

// Opens every library the program loads on first use and binds every function of theirs that the
// program calls, as a normally linked program does at start. A library or function that cannot
// be found ends the run as a failed first call does.
void norvanta_deferred_load_all(void);

// What reports a library or function that cannot be found (`function` null when the library was
// opened for all of its functions at once): the run's last word before it ends with status 127.
// It must not return. It runs on the thread whose call failed, with whatever locks that thread
// holds: it must not allocate, nor take a lock that is held around a call into a library.
typedef void (*norvanta_deferred_failure_report)(const char* soname, const char* function, const char* reason);

// Sets the report (deferred_libraries.cpp gives the program's own). Without one the resolver
// says what failed on standard error and ends the run with status 127, as the loader does at start.
void norvanta_deferred_report_failures(norvanta_deferred_failure_report report);

#ifdef __cplusplus
}
#endif
