#pragma once
// The error chain every operation returns. An `Err` is either empty (no error) or points to an
// immutable node: a structured value (errors::Error, errors::ApiError, ...), a plain message, a
// message that wraps a cause ("read document: " + cause), or a sentinel compared by identity.
//
// The chain of an error is the error itself followed, depth first, by every error it wraps.
// Value types decide what they expose to that walk through an optional `Unwrap()` member; one
// that keeps its cause out of the walk (errors::Error) names it through `KeptCause()`, which
// errors::AnyAlongCauses follows.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace norvanta {

class Err;

namespace detail {

struct ErrNode {
  virtual ~ErrNode() = default;
  virtual std::string Text() const = 0;
  virtual std::vector<Err> Unwrap() const;
  virtual const void* Value(const std::type_info& type) const;
  // The cause a value keeps out of the chain walk (possibly empty); null for a value that keeps
  // none.
  virtual const Err* KeptCause() const;
  // Writes the JSON form of the error when it is the cause of a structured error into `out`,
  // which starts as an empty object; value types without a `WriteJson` member leave it so.
  virtual void WriteJson(nlohmann::ordered_json& out) const;
};

template <class T>
concept HasUnwrapList = requires(const T& v) {
  { v.Unwrap() } -> std::convertible_to<std::vector<Err>>;
};
template <class T>
concept HasUnwrapOne = requires(const T& v) {
  { v.Unwrap() } -> std::convertible_to<Err>;
};

template <class T>
concept HasKeptCause = requires(const T& v) {
  { v.KeptCause() } -> std::convertible_to<const Err&>;
};

template <class T>
concept HasJson = requires(const T& v, nlohmann::ordered_json& out) { v.WriteJson(out); };

template <class T>
struct ValueNode final : ErrNode {
  explicit ValueNode(T v) : value(std::move(v)) {}
  std::string Text() const override { return value.Text(); }
  std::vector<Err> Unwrap() const override;
  const void* Value(const std::type_info& type) const override { return type == typeid(T) ? &value : nullptr; }
  const Err* KeptCause() const override;
  void WriteJson(nlohmann::ordered_json& out) const override {
    if constexpr (HasJson<T>) value.WriteJson(out);
  }
  T value;
};

}  // namespace detail

// A type usable as an error value: it has `std::string Text() const`.
template <class T>
concept ErrorValue = requires(const T& v) {
  { v.Text() } -> std::convertible_to<std::string>;
};

class Err {
 public:
  Err() = default;
  Err(std::nullptr_t) {}

  // Wrap any error value (errors::Error, errors::ApiError, ...).
  template <ErrorValue T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Err>)
  Err(T value) : node_(std::make_shared<detail::ValueNode<std::remove_cvref_t<T>>>(std::move(value))) {}

  // A message with no cause. Every call makes a distinct error, so the result can serve as a
  // sentinel that `Is` compares by identity.
  static Err New(std::string message);
  // A message that wraps a cause: text is exactly `message`, the cause stays in the chain.
  static Err Wrapped(std::string message, Err cause);
  // "prefix: <cause text>", the cause staying in the chain.
  static Err Wrap(std::string_view prefix, Err cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Err& other) const { return node_ == other.node_; }

  // The error's own text; empty for no error.
  std::string Text() const { return node_ ? node_->Text() : std::string(); }
  // The errors this one wraps directly.
  std::vector<Err> Unwrap() const { return node_ ? node_->Unwrap() : std::vector<Err>{}; }
  // The JSON form as a cause (an empty object for plain messages). Defined with the JSON
  // library: callers that use it include <nlohmann/json.hpp>.
  nlohmann::ordered_json Json() const;

  // The cause this error's value keeps out of the chain walk, possibly empty; null when its value
  // keeps none (see ErrNode::KeptCause).
  const Err* KeptCause() const { return node_ ? node_->KeptCause() : nullptr; }

  // The value when this error itself (no walk) holds a T.
  template <class T>
  const T* Get() const {
    return node_ ? static_cast<const T*>(node_->Value(typeid(T))) : nullptr;
  }

 private:
  explicit Err(std::shared_ptr<const detail::ErrNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const detail::ErrNode> node_;
};

template <class T>
std::vector<Err> detail::ValueNode<T>::Unwrap() const {
  if constexpr (HasUnwrapList<T>) {
    return value.Unwrap();
  } else if constexpr (HasUnwrapOne<T>) {
    Err e = value.Unwrap();
    if (e) return {e};
    return {};
  } else {
    return {};
  }
}

template <class T>
const Err* detail::ValueNode<T>::KeptCause() const {
  if constexpr (HasKeptCause<T>) {
    return &value.KeptCause();
  } else {
    return nullptr;
  }
}

namespace errors {

// Visits the chain depth first; stops when `visit` returns true. Returns whether it stopped.
template <class F>
bool Walk(const Err& err, F&& visit) {
  if (!err) return false;
  if (visit(err)) return true;
  for (const Err& inner : err.Unwrap()) {
    if (Walk(inner, visit)) return true;
  }
  return false;
}

// The first value of type T in the chain (the `errors.As` of the chain).
template <class T>
const T* As(const Err& err) {
  const T* found = nullptr;
  Walk(err, [&](const Err& e) {
    found = e.Get<T>();
    return found != nullptr;
  });
  return found;
}

// True when `target` (a sentinel) is in the chain, by identity.
bool Is(const Err& err, const Err& target);

// True when `test` holds for an error of err's chain, or of the chain of the cause that the first
// value keeping its cause out of the walk keeps (an errors::Error's Cause), and so on.
template <class F>
bool AnyAlongCauses(const Err& err, F&& test) {
  for (Err current = err; current;) {
    if (test(current)) return true;
    const Err* kept = nullptr;
    Walk(current, [&](const Err& e) {
      kept = e.KeptCause();
      return kept != nullptr;
    });
    if (kept == nullptr) break;
    current = *kept;
  }
  return false;
}

}  // namespace errors

// The outcome of an operation: a value or an error. Dropping one unread fails the build.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Err> {
 public:
  using Base = std::expected<T, Err>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};
using Status = Result<void>;

// Shorthand for returning a failure: `return Fail(err);`
inline std::unexpected<Err> Fail(Err err) { return std::unexpected<Err>(std::move(err)); }
inline std::unexpected<Err> Fail(std::string message) { return Fail(Err::New(std::move(message))); }

namespace try_detail {

// The value of a Result that holds one: moved out of a temporary, copied from a named one;
// nothing for a Status.
template <class T>
T TakeValue(std::expected<T, Err>&& result) {
  return std::move(*result);
}
template <class T>
T TakeValue(const std::expected<T, Err>& result) {
  return *result;
}
inline void TakeValue(std::expected<void, Err>&&) {}
inline void TakeValue(const std::expected<void, Err>&) {}

}  // namespace try_detail

// Returns a failed Result's error from the current function; otherwise yields its value (a
// Status yields nothing):
//   auto document = NV_TRY(OpenDocument(ctx, word));
//   NV_TRY(CheckDocument(ctx, document));
// A GNU statement expression, as GCC and Clang both take it.
#define NV_TRY(...)                                                                           \
  ({                                                                                          \
    auto&& nv_try_result = (__VA_ARGS__);                                                     \
    if (!nv_try_result) return ::norvanta::Fail(std::move(nv_try_result).error());            \
    ::norvanta::try_detail::TakeValue(static_cast<decltype(nv_try_result)&&>(nv_try_result)); \
  })

}  // namespace norvanta
