/*
 * Binds command-line flags to variables of the caller: a value object parses the text, writes the
 * variable through a raw pointer and turns it back into text for the help. FlagSet's typed methods
 * store the default in the variable first, then build the value object, which copies that default
 * for Reset, and Add files the flag. The pointers own nothing, so the variables must live as long
 * as the flags are used. FlagUsages lays out the help from the names, types and default texts.
 */
#include "cli/command/flag.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/strings/number_text.hpp"

namespace norvanta::cli {

namespace {

// A flag value read by a parse function and shown by a format function.
template <class T>
class TypedValue final : public FlagValue {
 public:
  using Parse = Result<T> (*)(std::string_view);
  using Format = std::string (*)(const T&);
  // The default is copied from the variable, which must hold it before construction. An empty
  // no_value marks a flag that needs a value.
  TypedValue(T* target, std::string type, Parse parse, Format format, std::string no_value = {})
      : target_(target),
        default_(*target),
        type_(std::move(type)),
        parse_(parse),
        format_(format),
        no_value_(std::move(no_value)) {}
  Status Set(std::string_view text) override {
    // A refused text returns here, before the assignment, so the variable keeps its earlier value.
    auto v = NV_TRY(parse_(text));
    *target_ = std::move(v);
    return {};
  }
  std::string String() const override { return format_(*target_); }
  std::string Type() const override { return type_; }
  std::string NoValueText() const override { return no_value_; }
  void Reset() override { *target_ = default_; }

 private:
  T* target_;
  T default_;
  std::string type_;
  Parse parse_;
  Format format_;
  std::string no_value_;
};

Result<std::string> ParseText(std::string_view text) { return std::string(text); }
std::string FormatText(const std::string& v) { return v; }
std::string FormatBool(const bool& v) { return v ? "true" : "false"; }
template <class T>
std::string FormatWhole(const T& v) {
  return std::to_string(v);
}
// The logs:: qualifier matters here and in FormatDuration: without it the function would call
// itself.
std::string FormatFloat(const double& v) { return logs::FormatFloat(v); }
std::string FormatDuration(const std::chrono::nanoseconds& v) { return logs::FormatDuration(v); }

// The comma-separated fields of one list-flag value; a field in double quotes may hold commas
// and doubled quotes. A quote left open is refused.
Result<std::vector<std::string>> SplitListValue(std::string_view text) {
  std::vector<std::string> fields;
  // An empty text gives no fields; without this return the last push would add one empty field.
  if (text.empty()) return fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // Two quotes in a row stand for one, and the second is skipped: "a""b,c" is the single
        // field a"b,c.
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (quoted)
    return Fail(fmt::format("extraneous or missing \" in quoted-field in {}", logs::Quote(std::string(text))));
  // The last field has no comma after it, so it is added here; "a," gives two fields, the second
  // empty.
  fields.push_back(std::move(field));
  return fields;
}

// Commas are kept, so "a,b" stays one element; an empty text is one empty element.
Result<std::vector<std::string>> WholeValue(std::string_view text) {
  return std::vector<std::string>{std::string(text)};
}

// Each occurrence adds its values (the whole text, or its comma-separated fields); the first
// one replaces the default list.
class ListValue final : public FlagValue {
 public:
  using Split = Result<std::vector<std::string>> (*)(std::string_view);
  ListValue(std::vector<std::string>* target, std::string type, Split split)
      : target_(target), default_(*target), type_(std::move(type)), split_(split) {}
  void Reset() override {
    *target_ = default_;
    // Without this the next run's first occurrence would be appended to the default.
    changed_ = false;
  }
  Status Set(std::string_view text) override {
    auto fields = NV_TRY(split_(text));
    // Reached only when the split succeeded, so a refused text neither clears the default nor
    // counts as the first occurrence. With default [x], "a" and then "b,c" through SplitListValue
    // leave [a,b,c].
    if (!changed_) target_->clear();
    changed_ = true;
    target_->insert(target_->end(), fields.begin(), fields.end());
    return {};
  }
  std::string String() const override {
    std::string out = "[";
    for (size_t i = 0; i < target_->size(); ++i) out += (i ? "," : "") + (*target_)[i];
    return out + "]";
  }
  std::string Type() const override { return type_; }

 private:
  std::vector<std::string>* target_;
  std::vector<std::string> default_;
  std::string type_;
  Split split_;
  bool changed_ = false;
};

// A whole number or size that refuses 0, for a setting that 0 would leave doing nothing.
class NonZeroValue final : public FlagValue {
 public:
  // target must be the variable that inner writes, since the check in Set reads the result from
  // there.
  NonZeroValue(std::shared_ptr<FlagValue> inner, const std::uint64_t* target, std::string why)
      : inner_(std::move(inner)), target_(target), why_(std::move(why)) {}
  Status Set(std::string_view text) override {
    NV_TRY(inner_->Set(text));
    // The text is already parsed and stored, so "0K" for a size is judged by its number, not its
    // spelling.
    if (*target_ == 0) return Fail(why_);
    return {};
  }
  std::string String() const override { return inner_->String(); }
  std::string Type() const override { return inner_->Type(); }
  void Reset() override { inner_->Reset(); }

 private:
  std::shared_ptr<FlagValue> inner_;
  const std::uint64_t* target_;
  std::string why_;
};

// Counts the times the flag is given ("-vvv" is 3); "--verbose=2" sets the count.
class CountValue final : public FlagValue {
 public:
  explicit CountValue(int* target) : target_(target), default_(*target) {}
  void Reset() override { *target_ = default_; }
  Status Set(std::string_view text) override {
    // The parser sends this text from NoValueText for each bare occurrence, so "-vvv" arrives as
    // three calls. A typed "--verbose=+1" also adds one.
    if (text == "+1") {
      ++*target_;
      return {};
    }
    auto v = NV_TRY(strings::ParseWhole<int>(text));
    *target_ = v;
    return {};
  }
  std::string String() const override { return std::to_string(*target_); }
  std::string Type() const override { return ""; }
  std::string NoValueText() const override { return "+1"; }

 private:
  int* target_;
  int default_;
};

// The unit table of durations, in nanoseconds.
struct DurationUnit {
  std::string_view name;
  std::uint64_t nanos;
};
// Two UTF-8 spellings share the factor 1000 with "us". Names are compared whole, so the order of
// entries does not matter.
constexpr DurationUnit kDurationUnits[] = {
    {"ns", 1},       {"us", 1000},         {"\xC2\xB5s", 1000},   {"\xCE\xBCs", 1000},
    {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60000000000ULL}, {"h", 3600000000000ULL},
};

}  // namespace

// Each round reads one number with its unit and adds it to total: "1h30m" adds 3600000000000 and
// 1800000000000. The magnitude is kept unsigned and the sign is put back at the end.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string quoted = logs::Quote(text);
  auto invalid = [&] { return Fail(Err::New("time: invalid duration " + quoted)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Let through before the loop, which would refuse it for its missing unit; "-0" passes too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // Counted in whole nanoseconds, exactly: 2^63 is the largest magnitude (the negative end of
  // the range). Fraction digits beyond what 63 bits hold are dropped.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t total = 0;
  while (!s.empty()) {
    size_t i = 0;
    std::uint64_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Checked before multiplying: at most 922337203685477580 passes, and ten times that plus 9
      // still fits 64 unsigned bits, so the test below sees the true value.
      if (whole > kLimit / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return invalid();
      ++i;
    }
    const bool has_whole = i > 0;
    std::uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool full = false;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        has_fraction = true;
        const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
        ++i;
        // Once a digit does not fit, full stays set: a later, smaller digit might fit again but
        // would land in the wrong decimal place.
        if (full || fraction > kLimit / 10 || fraction * 10 + digit > kLimit) {
          full = true;
          continue;
        }
        fraction = fraction * 10 + digit;
        scale *= 10;
      }
    }
    if (!has_whole && !has_fraction) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(0, u);
    if (unit.empty()) return Fail(Err::New("time: missing unit in duration " + quoted));
    const DurationUnit* found = nullptr;
    for (const auto& candidate : kDurationUnits) {
      if (candidate.name == unit) found = &candidate;
    }
    if (!found) return Fail(Err::New(fmt::format("time: unknown unit {} in duration {}", logs::Quote(unit), quoted)));
    s.remove_prefix(u);
    // Keeps the product below within 2^63; for "h" the largest whole number that passes is
    // 2562047.
    if (whole > kLimit / found->nanos) return invalid();
    std::uint64_t value = whole * found->nanos;
    // For "1.5h", fraction is 5 and scale 10, so 5 times 360000000000 adds 1800000000000. The gain
    // is about one unit at most, so the sum cannot wrap before its check.
    if (fraction > 0) {
      // The fraction's part of the unit, truncated to whole nanoseconds.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(found->nanos) / scale));
      if (value > kLimit) return invalid();
    }
    // Compared by subtraction, because two values of 2^63 would wrap to 0 when added; total never
    // exceeds kLimit.
    if (value > kLimit - total) return invalid();
    total += value;
  }
  // Negating in unsigned arithmetic turns a total of 2^63 into the smallest 64-bit value; without
  // the minus sign that total is one too large.
  if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// Splits the text into digits and a unit, cuts the unit to one letter and turns that into a shift:
// "512MiB" becomes 512, "m" and 20, which is 536870912.
Result<std::uint64_t> ParseByteSize(std::string_view text) {
  auto invalid = [text] {
    return Fail(Err::New(
        fmt::format("invalid size {}: a whole number of bytes, or one followed by K, M, G or T", logs::Quote(text))));
  };
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return invalid();
  std::uint64_t value = 0;
  const std::string_view number = text.substr(0, digits);
  const auto [end, ec] = std::from_chars(number.begin(), number.end(), value);
  if (ec != std::errc() || end != number.end()) return invalid();
  std::string unit = strings::ToLowerAscii(text.substr(digits));
  // "kib" loses two letters and "kb" one. A lone "b" has length 1, stays as it is and is refused
  // below.
  if (unit.ends_with("ib")) {
    unit.resize(unit.size() - 2);
  } else if (unit.size() == 2 && unit.ends_with('b')) {
    unit.resize(1);
  }
  int shift = 0;
  if (unit == "k") {
    shift = 10;
  } else if (unit == "m") {
    shift = 20;
  } else if (unit == "g") {
    shift = 30;
  } else if (unit == "t") {
    shift = 40;
  } else if (!unit.empty()) {
    return invalid();
  }
  // The right side is the largest number whose shift loses no bits, 16777215 for T. Without a
  // unit, from_chars has already checked the range.
  if (shift > 0 && value > (~std::uint64_t{0} >> shift)) return invalid();
  return value << shift;
}

Flag& FlagSet::Add(std::string name, char shorthand, std::string usage, std::shared_ptr<FlagValue> value) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = shorthand;
  flag.usage = std::move(usage);
  // Taken before value is moved away, and only once, so the help keeps showing the registered
  // default after Set changes the variable.
  flag.default_text = value->String();
  flag.value = std::move(value);
  flags_.push_back(std::move(flag));
  return flags_.back();
}

// A bare "--x" means true and takes no further word, so false has to be written as "--x=false".
Flag& FlagSet::Bool(bool* target, std::string name, char shorthand, bool value, std::string usage) {
  *target = value;
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<bool>>(target, "", strings::ParseBool, FormatBool, "true"));
}
Flag& FlagSet::String(std::string* target, std::string name, char shorthand, std::string value, std::string usage) {
  *target = std::move(value);
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<std::string>>(target, "string", ParseText, FormatText));
}
Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string name, char shorthand,
                           std::vector<std::string> value, std::string usage) {
  *target = std::move(value);
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<ListValue>(target, "stringArray", WholeValue));
}
Flag& FlagSet::StringSlice(std::vector<std::string>* target, std::string name, char shorthand,
                           std::vector<std::string> value, std::string usage) {
  *target = std::move(value);
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<ListValue>(target, "strings", SplitListValue));
}
Flag& FlagSet::Int(std::int64_t* target, std::string name, char shorthand, std::int64_t value, std::string usage) {
  *target = value;
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<std::int64_t>>(target, "int", strings::ParseInt, FormatWhole<std::int64_t>));
}
Flag& FlagSet::Uint(std::uint64_t* target, std::string name, char shorthand, std::uint64_t value, std::string usage) {
  *target = value;
  return Add(
      std::move(name), shorthand, std::move(usage),
      std::make_shared<TypedValue<std::uint64_t>>(target, "uint", strings::ParseUint, FormatWhole<std::uint64_t>));
}
Flag& FlagSet::Bytes(std::uint64_t* target, std::string name, char shorthand, std::uint64_t value, std::string usage) {
  *target = value;
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<std::uint64_t>>(target, "bytes", ParseByteSize, FormatWhole<std::uint64_t>));
}
// Wraps the value the flag already holds. Only texts given to Set are tested: the registered
// default may itself be 0, and default_text stays as Add took it.
Flag& FlagSet::NonZero(Flag& flag, const std::uint64_t* target, std::string why) {
  flag.value = std::make_shared<NonZeroValue>(std::move(flag.value), target, std::move(why));
  return flag;
}
Flag& FlagSet::Float(double* target, std::string name, char shorthand, double value, std::string usage) {
  *target = value;
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<double>>(target, "float", strings::ParseFloat, FormatFloat));
}
Flag& FlagSet::Duration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                        std::chrono::nanoseconds value, std::string usage) {
  *target = value;
  return Add(std::move(name), shorthand, std::move(usage),
             std::make_shared<TypedValue<std::chrono::nanoseconds>>(target, "duration", ParseDuration, FormatDuration));
}
Flag& FlagSet::Count(int* target, std::string name, char shorthand, std::string usage) {
  *target = 0;
  return Add(std::move(name), shorthand, std::move(usage), std::make_shared<CountValue>(target));
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}
const Flag* FlagSet::Lookup(std::string_view name) const { return const_cast<FlagSet*>(this)->Lookup(name); }
Flag* FlagSet::LookupShort(char shorthand) {
  for (auto& f : flags_) {
    // The first test keeps a lookup of 0 from matching flags that have no letter.
    if (f.shorthand != 0 && f.shorthand == shorthand) return &f;
  }
  return nullptr;
}
bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const Flag& f) { return !f.hidden; });
}

std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const std::size_t open = usage.find('`');
  if (open != std::string::npos) {
    const std::size_t close = usage.find('`', open + 1);
    // Both quotes are needed; after a single one the text stays as written and the type names the
    // value.
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      return {name, usage.substr(0, open) + name + usage.substr(close + 1)};
    }
  }
  return {flag.value->Type(), usage};
}

std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> sorted;
  for (const Flag* f : flags) {
    if (!f->hidden) sorted.push_back(f);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  // Lines are collected first and printed later, since their padding depends on the widest left
  // part.
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : sorted) {
    // Eight characters precede the name with or without a letter, so the long names line up.
    std::string left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name) : "      --" + f->name;
    // Kept apart from value_name: back quotes may rename the value in the help, while quoting the
    // default depends on the real type.
    const std::string type = f->value->Type();
    auto [value_name, usage] = UnquoteUsage(*f);
    if (!value_name.empty()) left += " " + value_name;
    bool zero = f->default_text.empty() || f->default_text == "0" || f->default_text == "false" ||
                f->default_text == "[]" || f->default_text == "0s";
    if (!zero) {
      usage += type == "string" ? fmt::format(" (default {})", logs::Quote(f->default_text))
                                : fmt::format(" (default {})", f->default_text);
    }
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // A multi-line help keeps its later lines under the first one.
    std::string indent(width + 3, ' ');
    std::string body;
    for (char c : usage) {
      body += c;
      if (c == '\n') body += indent;
    }
    // With "  -t, --token string" as the widest left part, width is 20 and help texts start after
    // 23 characters.
    out += left + std::string(width - left.size(), ' ') + "   " + body + "\n";
  }
  return out;
}

}  // namespace norvanta::cli
