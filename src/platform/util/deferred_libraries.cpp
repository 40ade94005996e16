#include "platform/util/deferred_libraries.hpp"

// The library loader's own entry (deferred_resolver.c beside this file), present where the build
// defers.
extern "C" __attribute__((weak)) void norvanta_deferred_load_all();

namespace norvanta::util {

void LoadDeferredLibraries() {
  if (norvanta_deferred_load_all != nullptr) norvanta_deferred_load_all();
}

}  // namespace norvanta::util
