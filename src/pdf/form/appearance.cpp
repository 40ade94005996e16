/*
 * Reads a widget's normal appearance, picks the stream for its current state and turns an
 * appearance into a form XObject. Existing streams are passed on by handle, so Materialize patches
 * them in place; new ones are compressed by NewFlateStream and then given their dictionary
 * entries. FormatNumber and LiteralString produce operand text for content streams.
 */
#include "pdf/form/appearance.hpp"

#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <zlib.h>

namespace norvanta::pdf::form {

namespace {

QPDFObjectHandle NumberArray(const double* values, size_t n) {
  QPDFObjectHandle array = QPDFObjectHandle::newArray();
  for (size_t i = 0; i < n; ++i) {
    double v = values[i];
    // Whole values are written as integers, 612.0 as 612; the bound also keeps the cast within
    // long long. Others become reals with up to 4 decimals.
    if (v == std::floor(v) && std::fabs(v) < 1e9) {
      array.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(v)));
    } else {
      array.appendItem(QPDFObjectHandle::newReal(v, 4, true));
    }
  }
  return array;
}

// qpdf names include the leading "/", which the keys of States don't have.
std::string NameOf(QPDFObjectHandle name) { return name.isName() ? name.getName().substr(1) : std::string(); }

}  // namespace

// The result points into this AppearanceDict and must not outlive it.
const Appearance* AppearanceDict::Select(QPDFObjectHandle widget, const Field& field) const {
  if (N) return &*N;
  if (States.empty()) return nullptr;
  std::string state;
  // An /AS name decides alone: if States lacks it, the result is null and the field's value is not
  // tried.
  if (widget.isDictionary() && widget.getKey("/AS").isName()) {
    state = NameOf(widget.getKey("/AS"));
  } else {
    state = NameOf(field.Value());
  }
  auto it = States.find(state);
  return it == States.end() ? nullptr : &it->second;
}

std::optional<AppearanceDict> ExistingAppearance(QPDFObjectHandle widget) {
  if (!widget.isDictionary()) return std::nullopt;
  QPDFObjectHandle ap = widget.getKey("/AP");
  if (!ap.isDictionary()) return std::nullopt;
  QPDFObjectHandle n = ap.getKey("/N");
  AppearanceDict dict;
  if (n.isStream()) {
    dict.N.emplace();
    dict.N->Stream = n;
    return dict;
  }
  if (!n.isDictionary()) return std::nullopt;
  for (auto& [name, value] : n.ditems()) {
    // Entries that aren't streams are skipped; if none is left, the widget counts as having no
    // appearance.
    if (value.isStream()) dict.States[name.substr(1)].Stream = value;
  }
  if (dict.States.empty()) return std::nullopt;
  return dict;
}

QPDFObjectHandle NewFlateStream(QPDF& q, std::string_view data) {
  // compressBound is the worst case, so one compress2 call has enough room. `size` goes in as the
  // capacity and comes back as the length written.
  uLongf size = compressBound(data.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    // Only an allocation failure gets here; the data then goes in uncompressed.
    return q.newStream(std::string(data));
  }
  packed.resize(size);
  QPDFObjectHandle stream = q.newStream();
  stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  return stream;
}

// Exceptions thrown while the objects are read or built become a failed Result here.
Result<QPDFObjectHandle> Materialize(QPDF& q, const Appearance& appearance, bool* fixed) {
  try {
    if (!appearance.IsNew()) {
      // A QPDFObjectHandle refers to a shared object, so the replaceKey calls below change the
      // document's own stream; `fixed` tells the caller that this happened.
      QPDFObjectHandle stream = appearance.Stream;
      QPDFObjectHandle dict = stream.getDict();
      bool changed = false;
      if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) {
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        changed = true;
      }
      if (!dict.getKey("/Type").isNameAndEquals("/XObject")) {
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        changed = true;
      }
      if (fixed != nullptr) *fixed = changed;
      return stream;
    }
    QPDFObjectHandle stream = NewFlateStream(q, appearance.Content);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", NumberArray(appearance.BBox.data(), 4));
    const auto& m = appearance.Matrix;
    // The identity is the default /Matrix of a form XObject, so it is left out.
    if (!(m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0)) {
      dict.replaceKey("/Matrix", NumberArray(m.data(), 6));
    }
    QPDFObjectHandle resources = appearance.Resources;
    if (resources.isDictionary()) dict.replaceKey("/Resources", resources);
    if (fixed != nullptr) *fixed = false;
    return stream;
  } catch (const std::exception& e) {
    return Fail(fmt::format("make appearance stream: {}", e.what()));
  }
}

// The numbers keep their order: [100 50 0 0] comes back as it is, with no sorting of corners.
std::optional<std::array<double, 4>> ReadRectangle(QPDFObjectHandle array) {
  if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle v = array.getArrayItem(i);
    if (!v.isNumber() || !std::isfinite(v.getNumericValue())) return std::nullopt;
    out[i] = v.getNumericValue();
  }
  return out;
}

std::string FormatNumber(double value) {
  if (!std::isfinite(value)) return "0";
  // Fixed notation, because PDF numbers have no exponent form. 100 becomes "100.0000", and
  // stripping zeros stops at the point, so "100" keeps its own.
  std::string s = fmt::format("{:.4f}", value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // Tiny negatives round to "-0.0000", which is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string LiteralString(std::string_view bytes) {
  std::string out = "(";
  // Unsigned, so that bytes from 128 up reach the octal branch as positive numbers.
  for (unsigned char c : bytes) {
    switch (c) {
      case '(':
      case ')':
      case '\\':
        out += '\\';
        out += static_cast<char>(c);
        break;
      case '\n':
        out += "\\n";
        break;
      // A PDF reader takes a raw carriage return inside a literal string as a line feed, so it has
      // to be escaped.
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 32 || c >= 127) {
          // Three digits each time, so a digit that follows isn't read as part of the escape: byte
          // 5 and then "7" give \0057.
          out += fmt::format("\\{:03o}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += ")";
  return out;
}

}  // namespace norvanta::pdf::form
