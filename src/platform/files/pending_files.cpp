#include "platform/files/pending_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

namespace norvanta::files {

namespace {

// A slot is free (0), being written (1) or holds a path (2).
struct Slot {
  std::atomic<int> state{0};
  bool folder = false;
  char path[PATH_MAX] = {};
};

// The files directly in a folder, then the folder: with system calls only, as a signal handler
// may make them (no allocation, no library state).
void RemoveFolder(const char* path) {
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) ::unlinkat(dir, name, 0);
        at += entry->d_reclen;
      }
    }
    ::close(dir);
  }
  ::rmdir(path);
}

std::array<Slot, 64>& Slots() {
  static std::array<Slot, 64> slots;
  return slots;
}

extern "C" void RemoveAndReraise(int signal_number) {
  RemovePendingFiles();
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

}  // namespace

void RemovePendingFiles() {
  for (Slot& slot : Slots()) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    if (slot.folder) {
      RemoveFolder(slot.path);
    } else {
      ::unlink(slot.path);
    }
  }
}

PendingFile::PendingFile(const std::string& path, bool folder) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  auto& slots = Slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].folder = folder;
    slots[i].state.store(2, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

PendingFile::~PendingFile() { Release(); }

PendingFile::PendingFile(PendingFile&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

void PendingFile::Release() {
  if (slot_ < 0) return;
  Slots()[static_cast<std::size_t>(slot_)].state.store(0, std::memory_order_release);
  slot_ = -1;
}

void RemovePendingFilesOnInterrupt() {
  struct sigaction action{};
  action.sa_handler = RemoveAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  // A closed terminal (SIGHUP) and a quit key (SIGQUIT) end a run as surely as SIGINT and SIGTERM.
  // A signal the run was started to ignore (nohup) stays ignored.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current{};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace norvanta::files
