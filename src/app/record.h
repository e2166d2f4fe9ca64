// The parsed record of one of the program's own command lines, whatever command it
// is for: each command's row says which type it builds, so no list of every record
// type has to be kept in step with the table.
#pragma once

#include <memory>
#include <utility>

namespace quillet::app {

class Record {
 public:
  Record() = default;
  template <class T>
  explicit Record(T value) : value_(std::make_shared<const Holder<T>>(std::move(value))) {}

  // The record as a T; null when it is another command's.
  template <class T>
  const T* get() const {
    const auto* holder = dynamic_cast<const Holder<T>*>(value_.get());
    return holder != nullptr ? &holder->value : nullptr;
  }

  friend bool operator==(const Record& a, const Record& b) {
    if (!a.value_ || !b.value_) return a.value_ == b.value_;
    return a.value_->equals(*b.value_);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual bool equals(const Base& other) const = 0;
  };
  template <class T>
  struct Holder final : Base {
    explicit Holder(T v) : value(std::move(v)) {}
    bool equals(const Base& other) const override {
      const auto* same = dynamic_cast<const Holder*>(&other);
      return same != nullptr && same->value == value;
    }
    T value;
  };

  std::shared_ptr<const Base> value_;
};

}  // namespace quillet::app
