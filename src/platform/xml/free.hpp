#pragma once
// Frees what libxml2 allocated and handed over (texts, serialised documents). libxml2's own
// `xmlFree` is a variable holding the deallocator, which the program cannot bind while the
// library is loaded on first use; the deallocator is asked for through a call instead.
#include <libxml/xmlmemory.h>

namespace norvanta::xml {

inline void Free(void* memory) {
  xmlFreeFunc free_function = nullptr;
  xmlMemGet(&free_function, nullptr, nullptr, nullptr);
  free_function(memory);
}

// A unique_ptr deleter for libxml2's allocations.
struct FreeXml {
  void operator()(void* memory) const { Free(memory); }
};

}  // namespace norvanta::xml
