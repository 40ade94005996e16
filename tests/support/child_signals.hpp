#pragma once
// Start attributes for the programs a test starts: every signal at its default action and none
// blocked, whatever the test process itself was started with. A suite run from nohup or from a
// background job ignores SIGHUP, SIGINT and SIGQUIT, and a program keeps an ignored signal ignored
// across exec, as it must; the programs under test would then outlive the signals a test sends.
#include <signal.h>
#include <spawn.h>

namespace norvanta::test_support {

class ChildSignals {
 public:
  ChildSignals() {
    posix_spawnattr_init(&attr_);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ChildSignals() { posix_spawnattr_destroy(&attr_); }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  const posix_spawnattr_t* Get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
};

}  // namespace norvanta::test_support
