/*
 * Keeps one replaceable task and runs it, then the output, file and stream steps, in a handler
 * given to std::at_quick_exit. Both public calls register that handler first, so QuickExit does
 * the later steps even when no task was set.
 */
#include "platform/process/quick_exit_task.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/files/pending_files.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/process/exit_deadline.hpp"

namespace norvanta::process {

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
    // Copied under the lock but run outside it: a task that calls SetQuickExitTask would otherwise
    // deadlock on this mutex.
    std::lock_guard lock(TaskMutex());
    task = Task();
  }
  if (task) task();
  (void)files::WriteGatheredOutput(ExitDeadline());
  files::RemovePendingFiles();
  std::fflush(nullptr);
}

void RegisterOnce() {
  static const bool registered = std::at_quick_exit(RunQuickExitTask) == 0;
  (void)registered;
}

}  // namespace

void SetQuickExitTask(std::function<void()> task) {
  RegisterOnce();
  std::lock_guard lock(TaskMutex());
  Task() = std::move(task);
}

void QuickExit(int status) {
  RegisterOnce();
  std::quick_exit(status);
}

}  // namespace norvanta::process
