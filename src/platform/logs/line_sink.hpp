#pragma once
// The process-wide line sink (the platform's plain line logger). Until the command line
// installs its structured default logger (logs::SetDefault), each line goes to standard error
// with the local date and time in front ("2006/01/02 15:04:05 "); from then on each line,
// without its final line break, becomes an info record of the default logger with an empty
// context. Whole lines are serialised.
#include <ostream>
#include <string_view>

namespace norvanta::logs {

void WriteLine(std::string_view line);

// Where the direct (not redirected) lines go: nullptr means standard error. For tests.
void SetLineSinkOutput(std::ostream* out);

// Writes one line with the date and time in front directly to the sink's output, whatever the
// default logger is (used by the initial default handler).
void WriteDatedLine(std::string_view line);

// Whether lines are handed to the default logger (set by SetDefault, cleared by ResetDefault).
void SetLineSinkRedirected(bool redirected);
bool LineSinkRedirected();

}  // namespace norvanta::logs
