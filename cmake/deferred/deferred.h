// A shared library loaded on the first call of one of its functions (see stubs.py).
#pragma once

struct norvanta_deferred_library {
  const char* soname;
  const char* names;        // the functions' names, each ended by a NUL
  const unsigned* offsets;  // where each name starts in `names`
  void** slots;             // each function's address once looked up; null before
  void* handle;             // the library once opened
};
