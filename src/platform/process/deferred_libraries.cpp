#include "platform/process/deferred_libraries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files/descriptor_io.hpp"
#include "platform/files/pending_files.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/process/deferred_resolver.h"
#include "platform/process/exit_deadline.hpp"

// The library loader's own entries (deferred_resolver.c beside this file), present where the
// build defers.
extern "C" __attribute__((weak)) void norvanta_deferred_load_all();
extern "C" __attribute__((weak)) void norvanta_deferred_report_failures(norvanta_deferred_failure_report report);

namespace norvanta::process {

namespace {

// The program's name as the report gives it; set once at start.
std::string_view g_program;

// Appends `text` to the message being built in `out`, within its room.
void Append(char* out, std::size_t room, std::size_t& used, std::string_view text) {
  const std::size_t n = std::min(text.size(), room - 1 - used);
  std::memcpy(out + used, text.data(), n);
  used += n;
  out[used] = '\0';
}

// Called by the loader from wherever the failed first call was made, on any thread: no allocation.
// The standard streams' locks it takes are never held around a call into a library.
extern "C" void ReportLoadFailure(const char* soname, const char* function, const char* reason) {
  (void)files::WriteGatheredOutput(ExitDeadline());
  files::RemovePendingFiles();
  char message[1024];
  std::size_t used = 0;
  message[0] = '\0';
  Append(message, sizeof message, used, g_program);
  Append(message, sizeof message, used, ": cannot load ");
  Append(message, sizeof message, used, soname);
  if (function != nullptr) {
    Append(message, sizeof message, used, " (for ");
    Append(message, sizeof message, used, function);
    Append(message, sizeof message, used, ")");
  }
  Append(message, sizeof message, used, ": ");
  Append(message, sizeof message, used, reason);
  Append(message, sizeof message, used, "\n");
  (void)files::WriteWaiting(STDERR_FILENO, message, used);
  ::_exit(127);
}

}  // namespace

void ReportLoadFailuresAs(std::string_view program) {
  g_program = program;
  if (norvanta_deferred_report_failures != nullptr) norvanta_deferred_report_failures(ReportLoadFailure);
}

void LoadDeferredLibraries() {
  if (norvanta_deferred_load_all != nullptr) norvanta_deferred_load_all();
}

}  // namespace norvanta::process
