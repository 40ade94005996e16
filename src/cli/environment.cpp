/*
 * Reads variables from the live process or from a supplied map, as process_ decides.
 */
#include "cli/environment.hpp"

#include <cstdlib>

namespace norvanta::cli {

Environment Environment::Process() { return Environment(); }

std::string Environment::Get(std::string_view name) const {
  if (process_) {
    // getenv needs a null-terminated name, which a string_view does not guarantee, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  }
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

bool Environment::Has(std::string_view name) const {
  if (process_) return std::getenv(std::string(name).c_str()) != nullptr;
  return values_.find(name) != values_.end();
}

}  // namespace norvanta::cli
