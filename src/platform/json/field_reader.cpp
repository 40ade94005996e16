/*
 * Copies the members of one JSON object into fields the caller owns, checking kind and range on
 * the way. A reader is built on a value, its read methods run in any order, and Done is asked
 * last. Reads find their member through Present or Container and report through Mismatch or Keep,
 * which share error_ and let only the first failure in. The reader holds a pointer to the value,
 * not a copy, so the value must outlive it.
 */
#include "platform/json/field_reader.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/encoding/utf8.hpp"

namespace norvanta::json {

namespace {

// The value as a whole number within [lo, hi]; false for fractions, other kinds and numbers
// outside.
bool WholeNumber(const nlohmann::ordered_json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // is_number_integer is also true for unsigned values, so those are held back for the next
  // branch, where large ones cannot wrap to negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return false;
    out = n;
    return true;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Compared before the cast: with hi = INT64_MAX, 2^63 is refused here instead of turning
    // negative. Casting hi needs it to be 0 or more, as it is for the callers below.
    if (n > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(n);
    // A negative lo counts as 0, since an unsigned n cannot lie below it; cast as it is, it would
    // become huge and refuse 5. When this gives false, out is already set, so callers use it only
    // on true.
    return n >= static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0));
  }
  // Numbers held as floating point end here even when whole: 3 passes, 3.0 does not.
  return false;
}

template <class J>
std::string DescribedValue(const J& v) {
  switch (v.type()) {
    case J::value_t::string:
      return "a text";
    case J::value_t::boolean:
      return v.template get<bool>() ? "true" : "false";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      return "the number " + v.dump();
    case J::value_t::array:
      return "a list";
    case J::value_t::object:
      return "an object";
    default:
      return "null";
  }
}

}  // namespace

std::string Described(const nlohmann::ordered_json& v) { return DescribedValue(v); }
std::string Described(const nlohmann::json& v) { return DescribedValue(v); }

namespace {

std::string MismatchText(std::string_view where, std::string_view want, const std::string& got) {
  return fmt::format("{}: expected {}, got {}", where, want, got);
}

}  // namespace

std::string TypeMismatch(std::string_view where, std::string_view want, const nlohmann::ordered_json& got) {
  return MismatchText(where, want, Described(got));
}
std::string TypeMismatch(std::string_view where, std::string_view want, const nlohmann::json& got) {
  return MismatchText(where, want, Described(got));
}

namespace {

bool WellFormed(std::string_view text) {
  char32_t rune = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = encoding::DecodeRune(text, pos, rune);
    // Length 0 means no valid character starts at pos; it must end the loop, which would otherwise
    // stand still.
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// True when every text of the value, names included, is well-formed UTF-8, as JSON text must be.
bool TextsWellFormed(const nlohmann::ordered_json& v) {
  if (v.is_string()) return WellFormed(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (const auto& [name, item] : v.items()) {
      // Names are checked as well as values, and the recursion goes as deep as the value nests.
      if (!WellFormed(name) || !TextsWellFormed(item)) return false;
    }
  } else if (v.is_array()) {
    for (const auto& item : v) {
      if (!TextsWellFormed(item)) return false;
    }
  }
  return true;
}

}  // namespace

Result<nlohmann::json> Unordered(const nlohmann::ordered_json& v) {
  // A value that could not be written as JSON text is no JSON.
  if (!TextsWellFormed(v)) return Fail("invalid JSON");
  // The order comes from the target type, whose objects are sorted maps: {"b":1,"a":2} becomes a,
  // then b.
  return nlohmann::json(v);
}

FieldReader::FieldReader(const Json& value, std::string_view type, std::string path, const FieldReaderOptions& options)
    : type_(type), path_(std::move(path)), options_(options) {
  // Null sets neither object_ nor error_, so it reads as a record without members and Done
  // succeeds.
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    // Type "Theme" at path "User.theme" given a list yields "json: User.theme: expected an object
    // (Theme), got a list". Without a path the type leads the text and is not repeated.
    const std::string want = path_.empty() ? std::string("an object") : fmt::format("an object ({})", type_);
    error_ =
        Err::New(fmt::format("{}{}", options_.error_prefix, TypeMismatch(path_.empty() ? type_ : path_, want, value)));
  }
}

const FieldReader::Json* FieldReader::Member(std::string_view key) const {
  // After a failed constructor every lookup ends here, so later reads change nothing and add no
  // error.
  if (object_ == nullptr) return nullptr;
  return FindMember(*object_, key);
}

const FieldReader::Json* FieldReader::Present(std::string_view key) const {
  const Json* v = Member(key);
  return v && !v->is_null() ? v : nullptr;
}

std::string FieldReader::FieldPath(std::string_view key) const {
  // DecodeField hands this on as the path of a nested record, so paths grow by level:
  // "User.theme", then "User.theme.name".
  return fmt::format("{}.{}", path_.empty() ? type_ : path_, key);
}

void FieldReader::Mismatch(std::string_view key, const Json& v, std::string_view want) {
  if (error_) return;
  error_ = Err::New(fmt::format("{}{}", options_.error_prefix, TypeMismatch(FieldPath(key), want, v)));
}

void FieldReader::Keep(const Status& s) {
  // A later success does not clear an earlier error. The error is stored as it comes, so a prefix
  // must be added beforehand, as Any does.
  if (!s && !error_) error_ = s.error();
}

Status FieldReader::Done() const {
  // Fields read without trouble are already assigned by now, so a failed record may be partly
  // filled.
  if (error_) return Fail(error_);
  return {};
}

void FieldReader::Text(std::string_view key, std::string& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_string()) return Mismatch(key, *v, "a text");
  out = v->get_ref<const std::string&>();
}

void FieldReader::Flag(std::string_view key, bool& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_boolean()) return Mismatch(key, *v, "true or false");
  out = v->get<bool>();
}

void FieldReader::Int(std::string_view key, int& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  // The 64-bit n lets the range be checked before narrowing: 3000000000 is refused, not wrapped.
  if (!WholeNumber(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n)) {
    return Mismatch(key, *v, "a whole number of 32 bits");
  }
  out = static_cast<int>(n);
}

void FieldReader::Int(std::string_view key, std::int64_t& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  if (!WholeNumber(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), n)) {
    return Mismatch(key, *v, "a whole number");
  }
  out = n;
}

void FieldReader::Unsigned(std::string_view key, unsigned& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  if (!WholeNumber(*v, 0, std::numeric_limits<unsigned>::max(), n))
    return Mismatch(key, *v, "a whole number, 0 or more");
  out = static_cast<unsigned>(n);
}

void FieldReader::Unsigned(std::string_view key, std::uint64_t& out) {
  const Json* v = Present(key);
  if (!v) return;
  // Taken directly because WholeNumber stops at INT64_MAX, which would refuse the upper half of
  // the range. Values stored as signed go on below, where -1 fails.
  if (v->is_number_unsigned()) {
    out = v->get<std::uint64_t>();
    return;
  }
  std::int64_t n = 0;
  if (!WholeNumber(*v, 0, std::numeric_limits<std::int64_t>::max(), n))
    return Mismatch(key, *v, "a whole number, 0 or more");
  out = static_cast<std::uint64_t>(n);
}

void FieldReader::Float(std::string_view key, double& out) {
  const Json* v = Present(key);
  if (!v) return;
  // Integers count too: 2 is read as 2.0.
  if (!v->is_number()) return Mismatch(key, *v, "a number");
  out = v->get<double>();
}

void FieldReader::Nanos(std::string_view key, std::chrono::nanoseconds& out) {
  // Starting from the current count means an absent, null or refused member puts the same duration
  // back.
  std::int64_t n = out.count();
  Int(key, n);
  out = std::chrono::nanoseconds(n);
}

void FieldReader::Texts(std::string_view key, std::vector<std::string>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_array()) return Mismatch(key, *v, "a list of texts");
  // Emptied only after the kind check, so without replace_containers a member that is no list
  // leaves the old items.
  out.clear();
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      // An empty text holds the place of a bad entry, so positions stay aligned: ["a",5,"b"] gives
      // "a", "", "b" and an error.
      out.emplace_back();
      Mismatch(key, e, "a text");
    }
  }
}

void FieldReader::Floats(std::string_view key, std::vector<double>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_array()) return Mismatch(key, *v, "a list");
  out.clear();
  for (const auto& item : *v) {
    if (item.is_null()) {
      out.push_back(0);
    } else if (item.is_number()) {
      out.push_back(item.get<double>());
    } else {
      // Stops at the first bad entry and keeps those before it: [1,null,"x",4] leaves 1 and 0.
      return Mismatch(key, item, "a number");
    }
  }
}

void FieldReader::TextMap(std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_object()) return Mismatch(key, *v, "an object of texts");
  // The map is not cleared here: {"a":"1"} reading {"b":"2"} ends with both, unless Container has
  // emptied it.
  for (const auto& [name, item] : v->items()) {
    if (item.is_null()) {
      out.insert_or_assign(name, std::string());
    } else if (item.is_string()) {
      out.insert_or_assign(name, item.get<std::string>());
    } else {
      Mismatch(key, item, "a text");
      if (options_.replace_containers) return;
    }
  }
}

void FieldReader::OpenId(std::string_view key, Id& out) {
  const Json* v = Present(key);
  if (!v) return;
  auto id = Id::FromJson(*v);
  if (!id) return Mismatch(key, *v, "a number or a text");
  out = std::move(*id);
}

void FieldReader::Any(std::string_view key, nlohmann::json& out) {
  const Json* v = Present(key);
  if (!v) return;
  auto value = Unordered(*v);
  // The text from Unordered carries no prefix, so it is added here.
  if (!value) return Keep(Fail(fmt::format("{}{}", options_.error_prefix, value.error().Text())));
  out = std::move(*value);
}

void FieldReader::OptText(std::string_view key, std::optional<std::string>& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_string()) {
    return Mismatch(key, *v, "a text");
  }
  out = v->get<std::string>();
}

void FieldReader::OptFlag(std::string_view key, std::optional<bool>& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_boolean()) {
    return Mismatch(key, *v, "true or false");
  }
  out = v->get<bool>();
}

void FieldReader::OptInt(std::string_view key, std::optional<std::int64_t>& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  Int(key, n);
  // Int reports only through error_, so the kind is tested again: a text or 1.5 leaves out as it
  // was, while 0 makes it present.
  if (v->is_number_integer() || v->is_number_unsigned()) out = n;
}

}  // namespace norvanta::json
