#pragma once
// Objects kept for the rest of the process and never destroyed: what threads that were left
// running at a stop still use. No static destructor reaches them (so none destroys an object
// whose threads are joinable, or pulls state from under a thread), and they stay reachable, so a
// leak checker does not count them.
#include <memory>
#include <mutex>
#include <vector>

namespace norvanta::process {

template <class T>
void KeepForTheProcess(std::shared_ptr<T> kept) {
  static auto* const never_destroyed = new std::vector<std::shared_ptr<void>>();
  static auto* const mu = new std::mutex();
  std::lock_guard lock(*mu);
  never_destroyed->push_back(std::move(kept));
}

}  // namespace norvanta::process
