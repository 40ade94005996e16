// The slow path of the generated entry points (stubs.py): the first call of a function of a
// library loaded on first use opens the library, looks the function up and records it in the
// entry point's slot, so later calls jump straight to it.
//
// No lock is held: a signal handler that makes a first call while its thread is in the middle of
// one, or a fork child, cannot wait on anything of ours. Two threads that resolve the same
// function at once both open the library (the loader counts and serialises that) and both store
// the same address. The caller's errno comes back as it was: library constructors may set it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "deferred.h"

// Every library whose entry points the program links (stubs.py puts each one here).
extern struct norvanta_deferred_library* const __start_norvanta_deferred_libraries[] __attribute__((weak));
extern struct norvanta_deferred_library* const __stop_norvanta_deferred_libraries[] __attribute__((weak));

__attribute__((weak)) void norvanta_deferred_failed(const char* soname, const char* function, const char* reason);

__attribute__((noreturn)) static void fail(const char* soname, const char* function, const char* reason) {
  if (norvanta_deferred_failed) norvanta_deferred_failed(soname, function, reason);
  // What the loader does for a library missing at start: say so and end with status 127.
  if (function) {
    fprintf(stderr, "cannot load %s (for %s): %s\n", soname, function, reason);
  } else {
    fprintf(stderr, "cannot load %s: %s\n", soname, reason);
  }
  _exit(127);
}

static void* open_library(struct norvanta_deferred_library* library, const char* function) {
  void* handle = __atomic_load_n(&library->handle, __ATOMIC_ACQUIRE);
  if (handle) return handle;
  // As if linked: the library and what it needs join the global scope.
  handle = dlopen(library->soname, RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) {
    const char* reason = dlerror();
    fail(library->soname, function, reason ? reason : "not found");
  }
  __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
  return handle;
}

static void* bind_function(struct norvanta_deferred_library* library, unsigned index) {
  const char* name = library->names + library->offsets[index];
  const char* version = name + strlen(name) + 1;
  open_library(library, name);
  // Through the global scope, as the program's own references are bound: a definition that comes
  // first there (a preloaded one) wins over the library's. The entry points are hidden, so they
  // are never found themselves. The version is the one the build linked against, not whatever
  // the library calls its default now.
  void* function = *version ? dlvsym(RTLD_DEFAULT, name, version) : dlsym(RTLD_DEFAULT, name);
  if (function && *version) {
    // dlvsym passes over definitions without a version, which a linked reference takes: a shim
    // preloaded into the scope defines the name unversioned. The first definition in the scope
    // belongs to another object than the versioned one only when something came before the
    // library; that one is taken, as the loader would.
    void* first = dlsym(RTLD_DEFAULT, name);
    Dl_info first_info, versioned_info;
    if (first && first != function && dladdr(first, &first_info) && dladdr(function, &versioned_info) &&
        first_info.dli_fbase != versioned_info.dli_fbase) {
      function = first;
    }
  }
  if (!function) {
    char reason[512];
    if (*version) {
      snprintf(reason, sizeof reason, "symbol %s version %s not defined", name, version);
    } else {
      snprintf(reason, sizeof reason, "undefined symbol %s", name);
    }
    fail(library->soname, name, reason);
  }
  __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
  return function;
}

__attribute__((visibility("hidden"))) void* norvanta_deferred_resolve(struct norvanta_deferred_library* library,
                                                                      unsigned index) {
  const int saved = errno;
  void* function = __atomic_load_n(&library->slots[index], __ATOMIC_ACQUIRE);
  if (!function) function = bind_function(library, index);
  errno = saved;
  return function;
}

void norvanta_deferred_load_all(void) {
  const int saved = errno;
  struct norvanta_deferred_library* const* at = __start_norvanta_deferred_libraries;
  for (; at && at < __stop_norvanta_deferred_libraries; ++at) {
    struct norvanta_deferred_library* library = *at;
    open_library(library, NULL);
    for (unsigned i = 0; i < library->count; ++i) {
      if (!__atomic_load_n(&library->slots[i], __ATOMIC_ACQUIRE)) bind_function(library, i);
    }
  }
  errno = saved;
}
