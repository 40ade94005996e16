#include "platform/util/deferred_libraries.hpp"

// The library loader's own entry (cmake/deferred/resolver.c), present where the build defers.
extern "C" __attribute__((weak)) void norvanta_deferred_load_all();

namespace norvanta::util {

void LoadDeferredLibraries() {
  if (norvanta_deferred_load_all != nullptr) norvanta_deferred_load_all();
}

}  // namespace norvanta::util
