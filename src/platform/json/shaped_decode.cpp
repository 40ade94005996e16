#include "platform/json/shaped_decode.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/syntax_error.hpp"
#include "platform/json/text_scan.hpp"
#include "platform/util/byte_budget.hpp"

namespace norvanta::json {

namespace {

using Json = nlohmann::ordered_json;

// What the values kept take, roughly as the allocator sees them: an array's slot, an object's
// member (its name and value), each with the slack of a growing vector; a container's own
// storage; a text past the short-string buffer.
constexpr std::size_t kSlotBytes = 2 * sizeof(Json);
constexpr std::size_t kMemberBytes = 2 * sizeof(std::pair<const std::string, Json>);
constexpr std::size_t kContainerBytes = 48;
constexpr std::size_t TextBytes(const std::string& text) { return text.size() < 16 ? 0 : text.size() + 17; }
// The room is asked in steps, not for every value.
constexpr std::uint64_t kCountStep = std::uint64_t{1} << 20;

// What decoding holds, counted against the room (when there is one) before it is held. Each
// value kept is counted twice: as the JSON read, and as what the record read from it holds.
class HeldCount {
 public:
  explicit HeldCount(util::ByteAllowance* room) : room_(room) {}

  bool Hold(std::uint64_t bytes) {
    held_ += bytes;
    if (room_ == nullptr || held_ <= counted_) return true;
    const std::uint64_t more = (held_ - counted_ + kCountStep - 1) / kCountStep * kCountStep;
    if (auto taken = room_->Take(more); !taken) {
      refusal_ = taken.error();
      return false;
    }
    counted_ += more;
    return true;
  }
  // Let go of: what the room counted stays counted, as the most held at once.
  void Let(std::uint64_t bytes) { held_ -= bytes; }
  std::uint64_t Held() const { return held_; }
  const Err& Refusal() const { return refusal_; }

 private:
  util::ByteAllowance* room_;
  std::uint64_t held_ = 0;
  std::uint64_t counted_ = 0;
  Err refusal_;
};

// Builds the value from the parser's events, keeping what its shape keeps.
class ShapedBuilder {
 public:
  using ItemFn = std::function<void(const Json&)>;

  ShapedBuilder(const Shape& shape, HeldCount& held, const ItemFn* items)
      : shape_(&shape), held_(held), items_(items) {}

  bool null() { return Scalar(Json(nullptr)); }
  bool boolean(bool v) { return Scalar(Json(v)); }
  bool number_integer(std::int64_t v) { return Scalar(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return Scalar(Json(v)); }
  bool number_float(double v, const std::string&) { return Scalar(Json(v)); }
  bool string(std::string& v) {
    Slot slot = Place();
    if (refused_) return false;
    if (slot.value == nullptr) return true;
    // Where a list or a record is wanted, a text is only named.
    const bool kept = slot.shape->kind() == Shape::Kind::kWhole || slot.shape->kind() == Shape::Kind::kScalar;
    if (kept && !held_.Hold(2 * TextBytes(v))) return false;
    *slot.value = kept ? Json(v) : Json(std::string());
    return Completed();
  }
  bool binary(Json::binary_t&) { return true; }  // JSON text has none

  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& name) {
    if (skipping_ > 0) return true;
    Frame& frame = frames_.back();
    const Shape* member = nullptr;
    switch (frame.shape->kind()) {
      case Shape::Kind::kWhole:
        member = &Shape::Whole();
        break;
      case Shape::Kind::kMap:
        member = &frame.shape->Item();
        break;
      default:
        member = frame.shape->MemberShape(name);
        break;
    }
    pending_ = {};
    if (member == nullptr) return true;
    if (!held_.Hold(2 * (kMemberBytes + TextBytes(name)))) return false;
    if (frame.shape->kind() == Shape::Kind::kMap && !held_.Hold(frame.shape->ItemBytes())) return false;
    // As a whole parse does: a name given twice keeps its first place and its last value.
    pending_ = {&(*frame.value)[name], member};
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    failure_ = Err::New(SyntaxErrorText(e));
    return false;
  }

  Json& Root() { return root_; }
  Err Failure() const { return failure_ ? failure_ : held_.Refusal(); }

 private:
  struct Slot {
    Json* value = nullptr;  // null: skipped
    const Shape* shape = nullptr;
  };
  struct Frame {
    Json* value;
    const Shape* shape;  // the container's own shape
    bool items = false;  // the top list, whose items go to items_
  };

  // Where the next value goes and in what shape; a null value when it is skipped.
  Slot Place() {
    if (skipping_ > 0) return {};
    if (frames_.empty()) return {&root_, shape_};
    Frame& frame = frames_.back();
    if (!frame.value->is_array()) return std::exchange(pending_, {});
    const Shape* item = frame.shape->kind() == Shape::Kind::kWhole ? &Shape::Whole() : &frame.shape->Item();
    if (!held_.Hold(frame.shape->kind() == Shape::Kind::kList ? frame.shape->ItemBytes() : 0)) return Refused();
    if (frame.items) {
      item_start_ = held_.Held();
      item_ = Json();
      return {&item_, item};
    }
    if (!held_.Hold(2 * kSlotBytes)) return Refused();
    frame.value->push_back(Json());
    return {&frame.value->back(), item};
  }
  Slot Refused() {
    refused_ = true;
    return {};
  }

  bool Scalar(Json v) {
    Slot slot = Place();
    if (refused_) return false;
    if (slot.value == nullptr) return true;
    *slot.value = std::move(v);
    return Completed();
  }

  bool Open(bool array) {
    if (++depth_ > kMaxNesting) {
      failure_ = Err::New("invalid JSON: exceeded max depth");
      return false;
    }
    Slot slot = Place();
    if (refused_) return false;
    if (slot.value == nullptr) {
      ++skipping_;
      return true;
    }
    if (!held_.Hold(2 * kContainerBytes)) return false;
    *slot.value = array ? Json::array() : Json::object();
    const Shape::Kind kind = slot.shape->kind();
    const bool kept = kind == Shape::Kind::kWhole ||
                      (array ? kind == Shape::Kind::kList : kind == Shape::Kind::kRecord || kind == Shape::Kind::kMap);
    if (!kept) {
      // Of a container where another kind is wanted only its kind is kept: its content is skipped.
      ++skipping_;
      kind_only_ = true;
      return true;
    }
    frames_.push_back({slot.value, slot.shape, array && frames_.empty() && items_ != nullptr});
    return true;
  }

  bool Close() {
    --depth_;
    if (skipping_ > 0) {
      if (--skipping_ > 0 || !std::exchange(kind_only_, false)) return true;
      return Completed();
    }
    frames_.pop_back();
    return Completed();
  }

  // A value is complete: an item of the top list goes to items_ and is let go.
  bool Completed() {
    if (frames_.empty() || !frames_.back().items) return true;
    (*items_)(item_);
    item_ = Json();
    // The item's JSON is gone; what was counted for its record stays.
    const std::uint64_t item_json = (held_.Held() - item_start_) / 2;
    held_.Let(item_json);
    return true;
  }

  const Shape* shape_;
  HeldCount& held_;
  const ItemFn* items_;
  Json root_;
  Json item_;
  std::uint64_t item_start_ = 0;
  std::vector<Frame> frames_;
  Slot pending_;
  int depth_ = 0;
  int skipping_ = 0;
  bool kind_only_ = false;
  bool refused_ = false;
  Err failure_;
};

bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

Result<Json> Run(std::string_view text, const Shape& shape, Extent extent, util::ByteAllowance* room,
                 const ShapedBuilder::ItemFn* items) {
  if (OnlySpace(text)) return Fail(extent == Extent::kFirstValue ? "EOF" : "unexpected end of JSON input");
  HeldCount held(room);
  ShapedBuilder builder(shape, held, items);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder, nlohmann::json::input_format_t::json,
                             extent == Extent::kWholeText);
  } catch (const Json::exception& e) {
    return Fail(SyntaxErrorText(e));
  }
  if (!parsed) return Fail(builder.Failure());
  return std::move(builder.Root());
}

}  // namespace

Result<Json> DecodeShaped(std::string_view text, const Shape& shape, Extent extent, util::ByteAllowance* room) {
  return Run(text, shape, extent, room, nullptr);
}

Result<Json> DecodeShapedItems(std::string_view text, const Shape& list, Extent extent, util::ByteAllowance* room,
                               const std::function<void(const Json&)>& item) {
  return Run(text, list, extent, room, &item);
}

}  // namespace norvanta::json
