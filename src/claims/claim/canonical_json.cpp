/*
 * Turns a JSON value into one fixed text by walking it recursively and appending to a single
 * output string. Write picks the form by type, WriteText serves both string values and member
 * names, and WriteNumber receives integers and floating-point values alike as doubles. The first
 * failure stops the walk and is passed up. Since hashes are computed over the result, a change to
 * any byte written here changes the hashes.
 */
#include "claims/claim/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "platform/encoding/utf8.hpp"

namespace norvanta::claims::claim {
namespace {

Status WriteText(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t rune = 0;
      // Multi-byte characters are decoded only to validate them and find their length; the
      // original bytes are then copied unescaped.
      std::size_t len = encoding::DecodeRune(s, i, rune);
      if (len == 0) {
        return Fail(fmt::format("json: invalid UTF-8 in text at byte offset {}", i));
      }
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return {};
}

Status WriteNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return Fail(fmt::format("json: unsupported value: {}", v));
  // Negative zero compares equal to zero, so both are written as "0" and the sign is dropped.
  if (v == 0) {
    out.push_back('0');
    return {};
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.234e+02".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return Fail("json: unable to format number");
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Splits the text into digits and exponent: 1234.5 arrives as "1.2345e+03" and becomes digits
  // "12345" with exponent 3.
  std::size_t epos = text.find('e');
  std::string_view mantissa = text.substr(0, epos);
  std::string_view exp_text = text.substr(epos + 1);
  // std::from_chars does not accept a leading plus sign; without this step the exponent would stay
  // 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  if (std::trunc(v) == v) {
    // Integral: the digits followed by as many zeros as the magnitude needs.
    out += digits;
    // The first digit stands at the power given by the exponent, so the digits after it cover part
    // of the magnitude. 1200 has digits "12" and exponent 3, giving 3 - 1 = 2 zeros. For 2^60 the
    // 16 shortest digits and exponent 18 give 1152921504606847000, not the exact integer.
    int zeros = exponent - static_cast<int>(digits.size() - 1);
    if (zeros > 0) out.append(static_cast<std::size_t>(zeros), '0');
    return {};
  }
  out.push_back(digits[0]);
  out.push_back('.');
  if (digits.size() > 1) {
    out.append(digits, 1);
  } else {
    // At least one digit follows the point, so a single digit gets a zero.
    out.push_back('0');
  }
  out.push_back('E');
  // Printing the parsed number drops the plus sign and the padding: "1.5e-07" ends as "1.5E-7",
  // and 2.5 as "2.5E0".
  out += std::to_string(exponent);
  return {};
}

Status Write(std::string& out, const nlohmann::json& value, int depth) {
  // The outermost value has depth 0, so depth 1000 is still written and 1001 fails, which bounds
  // the recursion.
  if (depth > kMaxCanonicalDepth) {
    return Fail(fmt::format("json: nesting deeper than {} levels", kMaxCanonicalDepth));
  }
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return {};
    case T::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      // Going through double gives 1 and 1.0 the same text. Integers beyond 2^53 are rounded to a
      // double first, so 9007199254740993 is written as 9007199254740992.
      return WriteNumber(out, static_cast<double>(value.get<std::int64_t>()));
    case T::number_unsigned:
      return WriteNumber(out, static_cast<double>(value.get<std::uint64_t>()));
    case T::number_float:
      return WriteNumber(out, value.get<double>());
    case T::string:
      return WriteText(out, value.get_ref<const std::string&>());
    case T::binary:
      return Fail("json: unsupported value: binary");
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        NV_TRY(Write(out, element, depth + 1));
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      std::vector<const std::string*> names;
      names.reserve(value.size());
      // Pointers avoid copying the names; they stay valid because the object is not modified
      // during the walk.
      for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
      // Unsigned byte order, which is also Unicode code point order for UTF-8.
      std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) {
        return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(), [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
      });
      out.push_back('{');
      bool first = true;
      for (const std::string* name : names) {
        if (!first) out.push_back(',');
        first = false;
        NV_TRY(WriteText(out, *name));
        out.push_back(':');
        NV_TRY(Write(out, value.at(*name), depth + 1));
      }
      out.push_back('}');
      return {};
    }
  }
  return Fail("json: unsupported value");
}

}  // namespace

Result<std::string> CanonicalJSON(const nlohmann::json& value) {
  std::string out;
  // On failure the partly written text is discarded and only the error reaches the caller.
  NV_TRY(Write(out, value, 0));
  return out;
}

}  // namespace norvanta::claims::claim
