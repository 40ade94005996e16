/*
 * Draws a one-line text bar by rewriting the same terminal line after a carriage return. Start
 * sets the total and the time origin and must come before Add and Finish; both of those go through
 * Draw, which limits how often the line is redrawn. Finish closes the bar for good, since Start
 * does not reopen it.
 */
#include "operations/downloads/progress_bar.hpp"

#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

namespace norvanta::operations {

namespace {

constexpr int kBarWidth = 30;
// Redraws closer together than this are skipped (the last state is always drawn).
constexpr std::chrono::milliseconds kRedrawInterval{100};

}  // namespace

ProgressBar::ProgressBar(std::ostream* out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled && out != nullptr), clock_(std::move(clock)) {}

ProgressBar ProgressBar::ForStandardError() { return ProgressBar(&std::cerr, ::isatty(STDERR_FILENO) == 1); }

void ProgressBar::Start(std::int64_t total) {
  total_ = total;
  done_ = 0;
  start_ = clock_();
  last_draw_ = start_;
  Draw(true);
}

void ProgressBar::Add() {
  if (finished_) return;
  ++done_;
  Draw(false);
}

void ProgressBar::Finish() {
  if (finished_) return;
  Draw(true);
  finished_ = true;
  if (enabled_) *out_ << "\n" << std::flush;
}

void ProgressBar::Draw(bool force) {
  if (!enabled_) return;
  auto now = clock_();
  // The last item gets past the time limit: at 20 of 20 the bar is drawn even 5 ms after the
  // previous redraw.
  if (!force && done_ != total_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // 7 of 20 fills 30 * 7 / 20 = 10 cells. Capping at the total keeps the count of dashes from
  // going negative, and a total of zero shows a full bar instead of dividing by zero.
  const int filled =
      total_ > 0 ? static_cast<int>(kBarWidth * std::min<std::int64_t>(done_, total_) / total_) : kBarWidth;
  const auto elapsed = static_cast<std::int64_t>(seconds);
  *out_ << fmt::format("\r[{}{}] {}/{} {:.1f}/s {:02}:{:02}", std::string(filled, '#'),
                       std::string(kBarWidth - filled, '-'), done_, total_, seconds > 0 ? done_ / seconds : 0.0,
                       elapsed / 60, elapsed % 60)
        << std::flush;
}

}  // namespace norvanta::operations
