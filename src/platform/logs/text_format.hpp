#pragma once
// Text forms shared by the handlers: the quoting rule of key=value lines, shortest round-trip
// float texts, duration texts ("1.5s", "2m0s") and time stamps.
#include <chrono>
#include <string>
#include <string_view>

namespace norvanta::logs {

// True when a key or value must be quoted in a key=value line: empty, or holding a blank, "=",
// '"', a control character, invalid UTF-8 or a non-ASCII space.
bool NeedsQuoting(std::string_view s);
// A double-quoted text with '"', '\' and non-printable characters escaped ("\n", "\t", "\x01").
std::string Quote(std::string_view s);
// The text as it may go to a terminal: control characters other than newline and tab are shown
// in the escaped forms Quote writes, a C0 control or DEL as "\x1b", a C1 control as "\u009b",
// and a byte that starts no well-formed UTF-8 sequence as "\xff"; everything else, a backslash
// included, is left as it is.
std::string VisibleText(std::string_view s);
// The shortest text that reads back as v, in the "%g" style of the platform (exponent form
// when the exponent is below -4 or at least 6: 1e+06, 0.5, 123456, NaN,
// +Inf).
std::string FormatFloat(double v);
// "1h2m3.5s", "1.5ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// Local time "2006-01-02T15:04:05.000Z07:00" (digits = 3) or with up to nine fractional digits
// and trailing zeros removed (digits = -1, RFC 3339 with nanoseconds).
std::string FormatTime(std::chrono::system_clock::time_point t, int digits);

}  // namespace norvanta::logs
