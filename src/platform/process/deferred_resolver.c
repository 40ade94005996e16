// The slow path of the generated entry points (cmake/deferred/stubs.py): the first call of a
// function of a library loaded on first use opens the library, looks the function up and records
// it in the entry point's slot, so later calls jump straight to it.
//
// No lock of ours is held: two threads that resolve the same function at once both open the
// library (the loader counts and serialises that) and both store the same address. The loader's
// own calls (dlopen, dlsym) take the loader's lock, so a first call is no more async-signal-safe
// than they are: a signal handler must not make one. The caller's errno comes back as it was:
// library constructors may set it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "deferred_resolver.h"

// Every function the linked program calls (the generator puts a record beside each entry point;
// the link drops those of entry points nothing calls).
extern const struct norvanta_deferred_use __start_norvanta_deferred_used[] __attribute__((weak));
extern const struct norvanta_deferred_use __stop_norvanta_deferred_used[] __attribute__((weak));

static norvanta_deferred_failure_report failure_report;

void norvanta_deferred_report_failures(norvanta_deferred_failure_report report) {
  __atomic_store_n(&failure_report, report, __ATOMIC_RELEASE);
}

__attribute__((noreturn)) static void fail(const char* soname, const char* function, const char* reason) {
  const norvanta_deferred_failure_report report = __atomic_load_n(&failure_report, __ATOMIC_ACQUIRE);
  if (report) report(soname, function, reason);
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
  // As if linked: the library and what it needs join the global scope. Every reference of theirs
  // is bound now (as LD_BIND_NOW would), so a library whose own dependency lacks a function fails
  // here, where the program can still clean up and say which, not later inside a call.
  handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* reason = dlerror();
    fail(library->soname, function, reason ? reason : "not found");
  }
  __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
  return handle;
}

// The hash of a name in a GNU hash table.
static uint32_t gnu_hash(const char* name) {
  uint32_t h = 5381;
  for (const unsigned char* c = (const unsigned char*)name; *c; ++c) h = h * 33 + *c;
  return h;
}

// True when `address`, the definition of `name` that comes first in the global scope, carries no
// version: its object has no version table, or the definition is the object's unversioned
// (global) one. A versioned reference binds such a definition, as it binds one of its own
// version, and passes over one of another version.
static int unversioned_definition(void* address, const char* name) {
  Dl_info info;
  struct link_map* map = NULL;
  if (!dladdr1(address, &info, (void**)&map, RTLD_DL_LINKMAP) || !map) return 0;
  const ElfW(Sym)* symtab = NULL;
  const char* strtab = NULL;
  const ElfW(Half)* versym = NULL;
  const uint32_t* gnu = NULL;
  const uint32_t* sysv = NULL;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        symtab = (const ElfW(Sym)*)d->d_un.d_ptr;
        break;
      case DT_STRTAB:
        strtab = (const char*)d->d_un.d_ptr;
        break;
      case DT_VERSYM:
        versym = (const ElfW(Half)*)d->d_un.d_ptr;
        break;
      case DT_GNU_HASH:
        gnu = (const uint32_t*)d->d_un.d_ptr;
        break;
      case DT_HASH:
        sysv = (const uint32_t*)d->d_un.d_ptr;
        break;
      default:
        break;
    }
  }
  if (!versym) return 1;
  if (!symtab || !strtab) return 0;
  // Every definition of the name in the object; the one at `address` decides.
  const ElfW(Addr) wanted = (ElfW(Addr))address;
#define NV_MATCHES(i)                                                                  \
  (symtab[i].st_shndx != SHN_UNDEF && strcmp(strtab + symtab[i].st_name, name) == 0 && \
   map->l_addr + symtab[i].st_value == wanted)
  if (gnu) {
    const uint32_t buckets = gnu[0], first = gnu[1], bloom_words = gnu[2];
    const uint32_t* bucket = (const uint32_t*)((const ElfW(Addr)*)(gnu + 4) + bloom_words);
    const uint32_t* chain = bucket + buckets;
    const uint32_t hash = gnu_hash(name);
    uint32_t i = buckets ? bucket[hash % buckets] : 0;
    if (i >= first) {
      for (;; ++i) {
        const uint32_t h = chain[i - first];
        if ((h | 1) == (hash | 1) && NV_MATCHES(i)) return (versym[i] & 0x8000) == 0 && (versym[i] & 0x7fff) <= 1;
        if (h & 1) break;
      }
    }
  } else if (sysv) {
    for (uint32_t i = 0; i < sysv[1]; ++i) {
      if (NV_MATCHES(i)) return (versym[i] & 0x8000) == 0 && (versym[i] & 0x7fff) <= 1;
    }
  }
#undef NV_MATCHES
  return 0;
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
    // preloaded into the scope defines the name unversioned. When the first definition in the
    // scope belongs to another object than the versioned one, it came before the library, and
    // the loader takes it only when it carries no version (one of the build's version would
    // have been found by dlvsym already): a definition of another version is passed over.
    void* first = dlsym(RTLD_DEFAULT, name);
    Dl_info first_info, versioned_info;
    if (first && first != function && dladdr(first, &first_info) && dladdr(function, &versioned_info) &&
        first_info.dli_fbase != versioned_info.dli_fbase && unversioned_definition(first, name)) {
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
  const struct norvanta_deferred_use* use = __start_norvanta_deferred_used;
  for (; use && use < __stop_norvanta_deferred_used; ++use) {
    struct norvanta_deferred_library* library =
        (struct norvanta_deferred_library*)((const char*)&use->library_offset + use->library_offset);
    if (!__atomic_load_n(&library->slots[use->index], __ATOMIC_ACQUIRE)) bind_function(library, use->index);
  }
  errno = saved;
}
