/*
 * Turns a JSON value into text by walking it recursively and appending to one string. Writer
 * handles structure, separators and indentation, and passes strings, floating-point numbers and
 * binary values to the helpers above it. A failure in a nested value stops the walk and travels up
 * through NV_TRY to Encode, which then returns the error and drops the text written so far.
 */
#include "platform/json/encode.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// ASCII bytes are handled one at a time, anything else as a whole decoded character. Object keys
// come through here as well, so they get the same escaping as string values.
void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          if (escape_html) {
            AppendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
          break;
        default:
          if (c < 0x20) {
            AppendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t n = encoding::DecodeRune(s, i, rune);
    // A length of 0 means no character could be decoded here. Just one byte is replaced and
    // skipped, so decoding resumes at the next byte and the output stays valid UTF-8.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Escaped whatever escape_html says: JSON allows these two separators in strings, but older
    // JavaScript takes them as line ends inside a literal.
    if (rune == 0x2028 || rune == 0x2029) {
      AppendEscape(out, static_cast<unsigned>(rune));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

// JSON has no form for NaN or the infinities, so they fail before anything is appended.
Status AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    return Fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
  }
  // The shortest digits that read back to v, from the scientific form "d.ddde±XX".
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  if (ec != std::errc()) return Fail("json: cannot format number");
  std::string_view sci(buf.data(), static_cast<size_t>(end - buf.data()));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  // Splits the text into bare digits and a power of ten: 1234.5 is "1.2345e+03", which gives the
  // digits "12345" and exp10 3.
  const size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  {
    std::string_view e = sci.substr(epos + 1);
    // from_chars accepts no leading plus; left in, it would make the parse fail and exp10 stay 0.
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp10);
  }
  // Taken from the text and not from a comparison with 0, so negative zero keeps its sign and is
  // written "-0".
  if (negative) out += '-';
  const double a = std::fabs(v);
  // Only very small and very large magnitudes use an exponent: 1e-7 is written "1e-7" and 1e21
  // "1e+21", while 1e-6 becomes "0.000001" and 1e20 is written out with all its zeros.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int ae = exp10 < 0 ? -exp10 : exp10;
    // Positive exponents keep at least two digits; negative ones lose their leading zero.
    if (exp10 >= 0 && ae < 10) out += '0';
    out += std::to_string(ae);
    return {};
  }
  if (a == 0) {
    out += '0';
    return {};
  }
  if (exp10 >= 0) {
    // The point belongs after exp10 + 1 digits. 1234.5 is cut after four; 1500 has only the digits
    // "15" and is padded with two zeros. Whole numbers get no ".0", so 2.0 is written "2".
    const size_t int_len = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  } else {
    out += "0.";
    // The first digit stands at decimal place -exp10, so one zero fewer goes before it: 0.00125
    // has exp10 -3 and gets two.
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  }
  return {};
}

// The standard base64 alphabet has no character that a JSON string must escape, so the text goes
// between the quotes as it is.
void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  out += '"';
  out += encoding::Base64Encode(bytes, encoding::kStdEncoding);
  out += '"';
}

// Holds references only: the output string and the options must outlive it.
class Writer {
 public:
  Writer(std::string& out, const EncodeOptions& options) : out_(out), options_(options) {}

  // `depth` counts the containers around the value and serves only the indentation.
  Status Value(const nlohmann::ordered_json& v, int depth) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
      case T::null:
        out_ += "null";
        return {};
      case T::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return {};
      case T::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return {};
      case T::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return {};
      case T::number_float:
        return AppendFloat(out_, v.get<double>());
      case T::string:
        AppendString(out_, v.get_ref<const std::string&>(), options_.escape_html);
        return {};
      case T::binary:
        AppendBase64(out_, v.get_binary());
        return {};
      case T::discarded:
        return Fail("json: unsupported value: discarded");
      case T::array: {
        // Returns before any Newline call, so an empty array stays "[]" even in indented output.
        if (v.empty()) {
          out_ += "[]";
          return {};
        }
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          NV_TRY(Value(item, depth + 1));
        }
        // The closing bracket goes back to the container's own depth: with an indent of 2, items
        // of the outermost array start at column 2 and its bracket at column 0.
        Newline(depth);
        out_ += ']';
        return {};
      }
      case T::object: {
        if (v.empty()) {
          out_ += "{}";
          return {};
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
          if (!first) out_ += ',';
          first = false;
          Newline(depth + 1);
          AppendString(out_, key, options_.escape_html);
          out_ += options_.indent > 0 ? ": " : ":";
          NV_TRY(Value(item, depth + 1));
        }
        Newline(depth);
        out_ += '}';
        return {};
      }
    }
    return Fail("json: unsupported value");
  }

 private:
  // Without a positive indent nothing is written, which keeps the output on one line.
  void Newline(int depth) {
    if (options_.indent <= 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * static_cast<size_t>(options_.indent), ' ');
  }

  std::string& out_;
  const EncodeOptions& options_;
};

}  // namespace

Result<std::string> Encode(const nlohmann::ordered_json& value, const EncodeOptions& options) {
  std::string out;
  Writer writer(out, options);
  NV_TRY(writer.Value(value, 0));
  return out;
}

}  // namespace norvanta::json
