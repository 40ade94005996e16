/*
 * Sends each line either to the default logger or, dated, to the output stream. WriteLine chooses
 * by the redirect flag; WriteDatedLine ignores it, so a handler that writes through it doesn't
 * loop back into the logger.
 */
#include "platform/logs/line_sink.hpp"

#include <atomic>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/logs/logger.hpp"

namespace norvanta::logs {

namespace {
// Guards g_out and the writing to it; the flag is atomic and needs no lock.
std::mutex g_line_mu;
std::ostream* g_out = nullptr;
std::atomic<bool> g_redirected{false};
}  // namespace

void SetLineSinkOutput(std::ostream* out) {
  std::lock_guard lock(g_line_mu);
  g_out = out;
}

void SetLineSinkRedirected(bool redirected) { g_redirected.store(redirected); }
bool LineSinkRedirected() { return g_redirected.load(); }

void WriteDatedLine(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0: 124 and 0 become "2024/01".
  std::string text = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  text.append(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  // Held until after the flush, so lines from different threads don't mix.
  std::lock_guard lock(g_line_mu);
  std::ostream& out = g_out ? *g_out : std::cerr;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

void WriteLine(std::string_view line) {
  if (g_redirected.load()) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Default().Info(Context(), line);
    return;
  }
  WriteDatedLine(line);
}

}  // namespace norvanta::logs
