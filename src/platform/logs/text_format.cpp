/*
 * Turns strings, doubles, durations and time points into the texts that log lines are built from.
 * NeedsQuoting decides whether a string must go through Quote; both judge non-ASCII characters
 * with IsUnicodePrint, so one that Quote would escape also forces the quotes. Quote and
 * VisibleText run the same loop, AppendEscaped, and differ in the two callables they give it.
 * Nothing is kept between calls, so their order is free; FormatTime alone reads outside state, the
 * process's time zone.
 */
#include "platform/logs/text_format.hpp"
#include "platform/encoding/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace norvanta::logs {

namespace {

// The code point at s[i] and its length, or -1 and 1 where no well-formed sequence starts.
std::pair<long, size_t> DecodeRune(std::string_view s, size_t i) {
  char32_t rune = 0;
  const size_t n = encoding::DecodeRune(s, i, rune);
  // A length of 1, never 0, keeps the callers' loops moving: they step over the one bad byte and
  // try the next one afresh.
  if (n == 0) return {-1, 1};
  return {static_cast<long>(rune), n};
}

bool IsUnicodeSpace(long r) {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

bool IsUnicodePrint(long r) {
  if (r < 0xA0) return false;  // C1 controls (and ASCII, handled elsewhere)
  if (r == 0xAD) return false;
  if (IsUnicodeSpace(r)) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0xFEFF || (r >= 0x200B && r <= 0x200F) || (r >= 0x2060 && r <= 0x206F)) return false;
  // The last two code points of each plane are noncharacters: U+FFFE and U+FFFF, but U+1FFFE too,
  // as the mask drops the plane and the lowest bit.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // A backslash alone asks for no quotes: C:\logs stays bare, while C:\my logs is quoted for
      // its blank and Quote then doubles the backslash.
      if (b != '\\' && (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F)) return true;
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(s, i);
    if (r < 0 || IsUnicodeSpace(r) || !IsUnicodePrint(r)) return true;
    i += n;
  }
  return false;
}

namespace {

bool IsAsciiControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

void AppendHexByte(std::string& out, unsigned char b) { out += fmt::format("\\x{:02x}", b); }

// Writes s to out one character at a time: an ASCII byte through `ascii`, which appends it or its
// escape; any other character as it is where `shown` holds for it, else escaped ("\u0085",
// "\U000e0001"); a byte that starts no well-formed sequence as "\xff".
template <class Ascii, class Shown>
void AppendEscaped(std::string& out, std::string_view s, Ascii ascii, Shown shown) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ascii(out, b);
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      AppendHexByte(out, b);
    } else if (!shown(r)) {
      out += r < 0x10000 ? fmt::format("\\u{:04x}", r) : fmt::format("\\U{:08x}", r);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  auto ascii = [](std::string& text, unsigned char b) {
    switch (b) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\a':
        text += "\\a";
        break;
      case '\b':
        text += "\\b";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\v':
        text += "\\v";
        break;
      default:
        if (IsAsciiControl(b)) {
          AppendHexByte(text, b);
        } else {
          text += static_cast<char>(b);
        }
    }
  };
  AppendEscaped(out, s, ascii, [](long r) { return IsUnicodePrint(r); });
  out += '"';
  return out;
}

std::string VisibleText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto ascii = [](std::string& text, unsigned char b) {
    // Newline and tab pass, so text of several lines keeps its layout; a carriage return does not,
    // and shows as \x0d.
    if (IsAsciiControl(b) && b != '\n' && b != '\t') {
      AppendHexByte(text, b);
    } else {
      text += static_cast<char>(b);
    }
  };
  // Of the other characters, only the C1 controls (U+0080 to U+009F).
  AppendEscaped(out, s, ascii, [](long r) { return r > 0x9F; });
  return out;
}

// Takes the shortest digits from to_chars and lays them out again. 1234.5 comes as 1.2345e+03,
// which gives the digits 12345 and the exponent 3; the point then goes after the fourth digit.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest digits in scientific form: "d.ddde[+-]x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = !sci.empty() && sci[0] == '-';
  // The sign comes off so that digits[0] is a digit below, and goes back in front of the result;
  // minus zero thus keeps it, as -0.
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (v == 0) {
    digits = "0";
    exp = 0;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    // For 0.00012 the exponent is -4 and dp is -3, so three zeros stand between the point and 12.
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (static_cast<size_t>(dp) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(dp) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp));
    out += '.';
    out += digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

namespace {

// Writes v / 10^prec with trailing fractional zeros removed (the duration formatter's fmtFrac
// and fmtInt combined).
std::string FracText(std::uint64_t v, int prec) {
  std::uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  std::uint64_t ip = v / pow;
  std::uint64_t fp = v % pow;
  std::string out = std::to_string(ip);
  if (fp != 0) {
    // Padded to prec digits, or the fraction would lose its leading zeros: 1050 with prec 3 leaves
    // 50, padded to 050, and gives 1.05.
    std::string frac = fmt::format("{:0{}}", fp, prec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // The most negative count has no positive counterpart in 64 signed bits, so 1 is added before
  // the negation and again, unsigned, after it.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = FracText(u, 3) + "\xC2\xB5s";
    } else {
      out = FracText(u, 6) + "ms";
    }
  } else {
    std::uint64_t secs_total = u / 1000000000ULL;
    std::uint64_t nanos = u % 1000000000ULL;
    std::uint64_t h = secs_total / 3600;
    std::uint64_t m = (secs_total / 60) % 60;
    std::uint64_t s = secs_total % 60;
    // Seconds and nanoseconds join into one number below 60000000000, so that FracText can write
    // both: 90.5 s leaves 30 and 500000000, for 1m30.5s.
    std::string sec = FracText(s * 1000000000ULL + nanos, 9) + "s";
    if (h > 0) {
      out = std::to_string(h) + "h" + std::to_string(m) + "m" + sec;
    } else if (m > 0) {
      out = std::to_string(m) + "m" + sec;
    } else {
      out = sec;
    }
  }
  return neg ? "-" + out : out;
}

std::string FormatTime(std::chrono::system_clock::time_point t, int digits) {
  using namespace std::chrono;
  // The zero time of the records: a time that was never set.
  if (t == system_clock::time_point::min()) return "0001-01-01T00:00:00Z";
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000LL;
  std::int64_t frac = ns % 1000000000LL;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder; borrowing a
  // second makes it a valid fraction. A quarter second before the epoch becomes second -1 with
  // 750000000 ns.
  if (frac < 0) {
    frac += 1000000000LL;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (digits == 3) {
    // Cut, not rounded, so 999999999 ns stays .999 and never has to carry into the seconds.
    out += fmt::format(".{:03}", frac / 1000000);
  } else if (digits < 0 && frac != 0) {
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is split off first, as dividing a negative offset would put a minus in both fields:
    // -12600 gives -03:30.
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    out += fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
  }
  return out;
}

}  // namespace norvanta::logs
