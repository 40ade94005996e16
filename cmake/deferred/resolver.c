// The slow path of the generated entry points (stubs.py): the first call of a function of a
// library loaded on first use opens the library, looks the function up and records it in the
// entry point's slot, so later calls jump straight to it.
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include "deferred.h"

static pthread_mutex_t norvanta_deferred_lock = PTHREAD_MUTEX_INITIALIZER;

__attribute__((visibility("hidden"))) void* norvanta_deferred_resolve(struct norvanta_deferred_library* library,
                                                                      unsigned index) {
  pthread_mutex_lock(&norvanta_deferred_lock);
  void* function = __atomic_load_n(&library->slots[index], __ATOMIC_ACQUIRE);
  if (!function) {
    if (!library->handle) {
      // As if linked: the library and what it needs join the global scope.
      library->handle = dlopen(library->soname, RTLD_LAZY | RTLD_GLOBAL);
      if (!library->handle) {
        // What the loader does for a library missing at start: say so and end with status 127.
        fprintf(stderr, "cannot load %s: %s\n", library->soname, dlerror());
        _exit(127);
      }
    }
    const char* name = library->names + library->offsets[index];
    function = dlsym(library->handle, name);
    if (!function) {
      fprintf(stderr, "cannot find %s in %s: %s\n", name, library->soname, dlerror());
      _exit(127);
    }
    __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&norvanta_deferred_lock);
  return function;
}
