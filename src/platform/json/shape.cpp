/*
 * Builds the shapes that tell a decoder which parts of a JSON value to keep, and learns a record's
 * shape by running its reader on a probe value. LearnShape points a thread-local at its probe;
 * while `read` runs, IsShapeProbe recognises that value and TeachShape stores the answer for
 * LearnShape to return. With no probe active, TeachShape does nothing.
 */
#include "platform/json/shape.hpp"

#include <optional>
#include <utility>

#include "platform/strings/ascii_case.hpp"

namespace norvanta::json {

const Shape& Shape::Whole() {
  static const Shape whole(Kind::kWhole);
  return whole;
}

const Shape& Shape::Scalar() {
  static const Shape scalar(Kind::kScalar);
  return scalar;
}

Shape Shape::Record(std::vector<Member> members) {
  Shape shape(Kind::kRecord);
  for (const Member& m : members) {
    std::string folded = strings::ToLowerAscii(m.name);
    bool known = false;
    for (Named& named : shape.members_) {
      if (named.folded != folded) continue;
      known = true;
      // Refs compare by function address: "Id" as &Shape::Scalar, then "ID" as &ScalarListShape,
      // leaves one member "id", kept whole so that both uses find their data.
      if (named.shape != m.shape) named.shape = &Shape::Whole;
    }
    if (!known) shape.members_.push_back({std::move(folded), m.shape});
  }
  return shape;
}

Shape Shape::Scalars(std::initializer_list<std::string_view> names) {
  std::vector<Member> members;
  for (std::string_view name : names) members.push_back({name, &Shape::Scalar});
  return Record(std::move(members));
}

Shape Shape::List(Ref item, std::size_t item_bytes) {
  Shape shape(Kind::kList);
  shape.item_ = item;
  shape.item_bytes_ = item_bytes;
  return shape;
}

Shape Shape::Map(Ref item, std::size_t item_bytes) {
  Shape shape(Kind::kMap);
  shape.item_ = item;
  shape.item_bytes_ = item_bytes;
  return shape;
}

const Shape* Shape::MemberShape(std::string_view name) const {
  for (const Named& named : members_) {
    if (named.folded.size() == name.size() && strings::EqualFoldAscii(named.folded, name)) return &named.shape();
  }
  return nullptr;
}

const Shape& ScalarListShape() {
  static const Shape list = Shape::List(&Shape::Scalar, sizeof(std::string));
  return list;
}

namespace {

struct Probe {
  const nlohmann::ordered_json* value = nullptr;
  std::optional<Shape> learned;
};

thread_local Probe* active_probe = nullptr;

}  // namespace

Shape LearnShape(void (*read)(const nlohmann::ordered_json& probe)) {
  const nlohmann::ordered_json value;
  Probe probe{&value, std::nullopt};
  // The outer probe is put back after `read`, so learning one shape while learning another does
  // not lose the first.
  Probe* outer = std::exchange(active_probe, &probe);
  read(value);
  active_probe = outer;
  if (!probe.learned) return Shape::Whole();
  return std::move(*probe.learned);
}

bool IsShapeProbe(const nlohmann::ordered_json& value) {
  // Matched by address, since any other null would compare equal by value.
  return active_probe != nullptr && active_probe->value == &value;
}

void TeachShape(Shape shape) {
  // The first shape taught to a probe stays; later ones are dropped.
  if (active_probe != nullptr && !active_probe->learned) active_probe->learned = std::move(shape);
}

}  // namespace norvanta::json
