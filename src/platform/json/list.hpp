#pragma once
// A list member of a record that keeps apart what JSON keeps apart: an absent or null list
// (written as null) and an empty one that was given (written as []). Otherwise it is a vector.
// Reading a record marks a list given when its member is a JSON array, even an empty one, so
// {"content":[]} is written back as it came. Lists built in code are null while empty, unless
// marked given.
#include <initializer_list>
#include <utility>
#include <vector>

namespace norvanta::json {

template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> items) : std::vector<T>(items) {}
  List(std::vector<T> items) : std::vector<T>(std::move(items)) {}

  List& operator=(std::vector<T> items) {
    std::vector<T>::operator=(std::move(items));
    given_ = false;
    return *this;
  }
  List& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  // True when the list was absent or null: empty and never given.
  bool IsNull() const { return !given_ && this->empty(); }
  // Given: written as [] even when empty.
  void SetGiven() { given_ = true; }
  // Empty and absent again.
  void SetNull() {
    this->clear();
    given_ = false;
  }

 private:
  bool given_ = false;
};

}  // namespace norvanta::json
