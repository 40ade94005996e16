#include "platform/util/quick_exit_task.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace norvanta::util {

namespace {

// Never destroyed: quick_exit runs no destructors, and threads left running may still end the
// process.
std::mutex& TaskMutex() {
  static auto* const mu = new std::mutex();
  return *mu;
}

std::function<void()>& Task() {
  static auto* const task = new std::function<void()>();
  return *task;
}

void RunQuickExitTask() {
  std::function<void()> task;
  {
    std::lock_guard lock(TaskMutex());
    task = Task();
  }
  if (task) task();
  std::fflush(nullptr);
}

}  // namespace

void SetQuickExitTask(std::function<void()> task) {
  static const bool registered = std::at_quick_exit(RunQuickExitTask) == 0;
  (void)registered;
  std::lock_guard lock(TaskMutex());
  Task() = std::move(task);
}

}  // namespace norvanta::util
