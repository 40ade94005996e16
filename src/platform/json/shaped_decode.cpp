#include "platform/json/shaped_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/syntax_error.hpp"
#include "platform/json/text_scan.hpp"
#include "platform/json/value_skip.hpp"
#include "platform/memory/byte_budget.hpp"

namespace norvanta::json {

namespace {

using Json = nlohmann::ordered_json;

// What decoding holds, roughly as the allocator sees it. The JSON kept: an array's slot and an
// object's member (its name and value) with the slack of a growing vector, a text's own storage
// and its characters past the short-string buffer, a container's storage. The records read from
// it: the characters of their texts, each list item's record (twice: a growing list copies
// itself), each map entry, and of values kept whole a second copy.
constexpr std::uint64_t kSlotBytes = sizeof(Json) * 3 / 2;
constexpr std::uint64_t kMemberBytes = sizeof(std::pair<const std::string, Json>) * 3 / 2;
constexpr std::uint64_t kTextBytes = sizeof(std::string) + 16;
constexpr std::uint64_t kContainerBytes = 40;
std::uint64_t Characters(const std::string& text) { return text.size() < 16 ? 0 : text.size() + 17; }
// The room is asked in steps, not for every value.
constexpr std::uint64_t kCountStep = std::uint64_t{1} << 20;

// What decoding holds, counted against the room (when there is one) before it is held. The count
// goes back to the room once the decoding is over: the JSON is let go, and what the records
// keep is counted by the request's memory account as they are held. A request that decodes one
// answer after another (a poll) counts the largest, not their sum.
class HeldCount {
 public:
  explicit HeldCount(memory::ByteAllowance* room) : room_(room) {}
  ~HeldCount() {
    if (room_ != nullptr && counted_ > 0) room_->GiveBack(counted_);
  }
  HeldCount(const HeldCount&) = delete;
  HeldCount& operator=(const HeldCount&) = delete;

  // Holds `json` bytes of JSON and `records` bytes of the records read from it.
  bool Hold(std::uint64_t json, std::uint64_t records) {
    json_ += json;
    records_ += records;
    const std::uint64_t held = json_ + records_;
    if (room_ == nullptr || held <= counted_) return true;
    const std::uint64_t more = (held - counted_ + kCountStep - 1) / kCountStep * kCountStep;
    if (auto taken = room_->Take(more); !taken) {
      refusal_ = taken.error();
      return false;
    }
    counted_ += more;
    return true;
  }
  std::uint64_t JsonHeld() const { return json_; }
  // The JSON held since `mark` (a JsonHeld()) is let go; what the room counted stays counted, as
  // the most held at once.
  void LetJsonSince(std::uint64_t mark) { json_ = mark; }
  const Err& Refusal() const { return refusal_; }

 private:
  memory::ByteAllowance* room_;
  std::uint64_t json_ = 0;
  std::uint64_t records_ = 0;
  std::uint64_t counted_ = 0;
  Err refusal_;
};

// The text as the parser reads it, a byte at a time. The value of a member no reader reads is
// checked quickly (value_skip.hpp) where it can be, and the parser is given the one byte "0" in
// its place: it then reads a number that goes nowhere, and what follows as it stands. The
// content of a container of which only the kind is kept is passed over the same way, the parser
// going on at its closing bracket.
struct Cursor {
  const char* pos;
  const char* end;
  const char* pass_from = nullptr;  // the value passed over, from here
  const char* pass_to = nullptr;    // to here
  std::size_t unseen = 0;           // bytes the parser was not given
};

class CursorIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  CursorIterator() = default;
  CursorIterator(Cursor* cursor, bool at_end) : cursor_(cursor), at_end_(at_end) {}

  char operator*() const { return cursor_->pos == cursor_->pass_from ? '0' : *cursor_->pos; }
  CursorIterator& operator++() {
    if (cursor_->pos == cursor_->pass_from) {
      cursor_->unseen += static_cast<std::size_t>(cursor_->pass_to - cursor_->pass_from) - 1;
      cursor_->pos = std::exchange(cursor_->pass_to, nullptr);
      cursor_->pass_from = nullptr;
    } else {
      ++cursor_->pos;
    }
    return *this;
  }
  CursorIterator operator++(int) {
    CursorIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CursorIterator& other) const { return Pos() == other.Pos(); }

 private:
  const char* Pos() const { return at_end_ ? cursor_->end : cursor_->pos; }

  Cursor* cursor_ = nullptr;
  bool at_end_ = false;
};

// Builds the value from the parser's events, keeping what its shape keeps.
class ShapedBuilder {
 public:
  using ItemFn = std::function<void(const Json&)>;

  ShapedBuilder(const Shape& shape, HeldCount& held, const ItemFn* items, Cursor& cursor)
      : shape_(&shape), held_(held), items_(items), cursor_(cursor) {}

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
    const Shape::Kind kind = slot.shape->kind();
    const bool kept = kind == Shape::Kind::kWhole || kind == Shape::Kind::kScalar;
    const std::uint64_t json = kTextBytes + (kept ? Characters(v) : 0);
    if (!held_.Hold(json, kind == Shape::Kind::kWhole ? json : kept ? Characters(v) : 0)) return false;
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
    if (member == nullptr) {
      // Passed over unread where the value is plain; otherwise skipped as the parser reads it.
      const char* value = nullptr;
      const char* value_end = nullptr;
      if (PlainMemberValue(cursor_.pos, cursor_.end, kMaxNesting - depth_, value, value_end)) {
        cursor_.pass_from = value;
        cursor_.pass_to = value_end;
      }
      return true;
    }
    const std::uint64_t json = kMemberBytes + Characters(name);
    const std::uint64_t records = frame.shape->kind() == Shape::Kind::kWhole ? json
                                  : frame.shape->kind() == Shape::Kind::kMap
                                      ? frame.shape->ItemBytes() + Characters(name)
                                      : 0;
    if (!held_.Hold(json, records)) return false;
    // As a whole parse does: a name given twice keeps its first place and its last value.
    pending_ = {&(*frame.value)[name], member};
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    failure_ = Err::New(SyntaxErrorText(e, cursor_.unseen));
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
    const bool whole = frame.shape->kind() == Shape::Kind::kWhole;
    const Shape* item = whole ? &Shape::Whole() : &frame.shape->Item();
    const std::uint64_t record = whole ? kSlotBytes : 2 * frame.shape->ItemBytes();
    if (frame.items) {
      if (!held_.Hold(0, record)) return Refused();
      item_start_ = held_.JsonHeld();
      item_ = Json();
      return {&item_, item};
    }
    if (!held_.Hold(kSlotBytes, record)) return Refused();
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
    const Shape::Kind kind = slot.shape->kind();
    if (!held_.Hold(kContainerBytes, kind == Shape::Kind::kWhole ? kContainerBytes : 0)) return false;
    *slot.value = array ? Json::array() : Json::object();
    const bool kept = kind == Shape::Kind::kWhole ||
                      (array ? kind == Shape::Kind::kList : kind == Shape::Kind::kRecord || kind == Shape::Kind::kMap);
    if (!kept) {
      // Of a container where another kind is wanted only its kind is kept: its content is passed
      // over unread where it is plain (the parser goes on at its closing bracket), otherwise
      // skipped as the parser reads it.
      ++skipping_;
      kind_only_ = true;
      if (const char* past = EndOfPlainValue(cursor_.pos - 1, cursor_.end, kMaxNesting - depth_ + 1)) {
        cursor_.unseen += static_cast<std::size_t>(past - 1 - cursor_.pos);
        cursor_.pos = past - 1;
      }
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
    held_.LetJsonSince(item_start_);
    return true;
  }

  const Shape* shape_;
  HeldCount& held_;
  const ItemFn* items_;
  Cursor& cursor_;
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

Result<Json> Run(std::string_view text, const Shape& shape, Extent extent, memory::ByteAllowance* room,
                 const ShapedBuilder::ItemFn* items) {
  if (OnlySpace(text)) return Fail(extent == Extent::kFirstValue ? "EOF" : "unexpected end of JSON input");
  HeldCount held(room);
  Cursor cursor{text.data(), text.data() + text.size()};
  ShapedBuilder builder(shape, held, items, cursor);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(CursorIterator(&cursor, false), CursorIterator(&cursor, true), &builder,
                             nlohmann::json::input_format_t::json, extent == Extent::kWholeText);
  } catch (const Json::exception& e) {
    return Fail(SyntaxErrorText(e, cursor.unseen));
  }
  if (!parsed) return Fail(builder.Failure());
  return std::move(builder.Root());
}

}  // namespace

Result<Json> DecodeShaped(std::string_view text, const Shape& shape, Extent extent, memory::ByteAllowance* room) {
  return Run(text, shape, extent, room, nullptr);
}

Result<Json> DecodeShapedItems(std::string_view text, const Shape& list, Extent extent, memory::ByteAllowance* room,
                               const std::function<void(const Json&)>& item) {
  return Run(text, list, extent, room, &item);
}

}  // namespace norvanta::json
