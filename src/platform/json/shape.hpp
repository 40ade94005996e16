#pragma once
// What a reader uses of a JSON value: its shape. An answer is decoded into its shape (see
// shaped_decode.hpp): what the shape names is kept, everything else is skipped as it is read and
// never held, so an answer costs memory in proportion to what its records read, not to its size.
//
//   - whole:  the value as it came, all of it (a map of any JSON, a claim);
//   - scalar: a text, number, true/false or null;
//   - record: an object of which only the named members are kept, each in its own shape (names
//             match without regard to letter case, as the record readers match them);
//   - list:   an array whose items all have one shape;
//   - map:    an object whose members all have one shape.
//
// A value of another kind than its shape wants is kept as its kind alone (an empty list or
// object, an empty text): a reader that meets it only says what came instead ("expected a text,
// got a list"). Numbers, true/false and null are kept as they are wherever they stand.
//
// The shape of a record type is its reader's own: RecordShape<T>() asks the record's FromJson,
// whose table (record.hpp) answers with the members it reads.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvanta::json {

class Shape {
 public:
  enum class Kind : unsigned char { kWhole, kScalar, kRecord, kList, kMap };
  // Shapes refer to others through functions, called only when a value goes there, so that a
  // record may hold records of its own type.
  using Ref = const Shape& (*)();
  struct Member {
    std::string_view name;
    Ref shape;
  };

  static const Shape& Whole();
  static const Shape& Scalar();
  // Members named twice (without regard to case) with different shapes are kept whole.
  static Shape Record(std::vector<Member> members);
  // A record whose members, all named here, are texts, numbers or true/false.
  static Shape Scalars(std::initializer_list<std::string_view> names);
  // `item_bytes`: what one item takes once read (the record or value it becomes), counted as
  // the item is read.
  static Shape List(Ref item, std::size_t item_bytes);
  static Shape Map(Ref item, std::size_t item_bytes);

  Kind kind() const { return kind_; }
  // Of a record: the shape of the member named `name` (without regard to case); null when the
  // record reads no such member.
  const Shape* MemberShape(std::string_view name) const;
  // Of a list or map: the shape of its items, and what one takes once read.
  const Shape& Item() const { return item_(); }
  std::size_t ItemBytes() const { return item_bytes_; }

 private:
  explicit Shape(Kind kind) : kind_(kind) {}

  struct Named {
    std::string folded;  // the name in lower case
    Ref shape;
  };
  Kind kind_;
  std::vector<Named> members_;
  Ref item_ = nullptr;
  std::size_t item_bytes_ = 0;
};

// A list of texts, numbers or true/false.
const Shape& ScalarListShape();

// A record type's shape is learned once from its reader: LearnShape calls `read` with a probe
// value, and a table reading that value (json::Read) tells its members (TeachShape) instead of
// reading. A reader that tells nothing is kept whole.
Shape LearnShape(void (*read)(const nlohmann::ordered_json& probe));
// True when `value` is the probe of a LearnShape under way on this thread.
bool IsShapeProbe(const nlohmann::ordered_json& value);
void TeachShape(Shape shape);

// Reads `value` into `out` as a field or top value of the record type reads it.
template <class T>
void ReadForShape(const nlohmann::ordered_json& value, T& out) {
  if constexpr (requires { FromJson(value, out, std::string()); }) {
    (void)FromJson(value, out, std::string());
  } else {
    (void)FromJson(value, out);
  }
}

// What a record of type T reads.
template <class T>
const Shape& RecordShape() {
  static const Shape shape = LearnShape([](const nlohmann::ordered_json& probe) {
    T record{};
    ReadForShape(probe, record);
  });
  return shape;
}

// A list of records of type T.
template <class T>
const Shape& RecordListShape() {
  static const Shape shape = Shape::List(&RecordShape<T>, sizeof(T));
  return shape;
}

}  // namespace norvanta::json
