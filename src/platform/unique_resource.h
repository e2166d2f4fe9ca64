// Sole ownership of one OS resource (a descriptor, a handle, a registry key), given
// back to the system when its owner goes out of scope, is reset or is assigned over.
// `Traits` names the resource's type, its empty value, which values hold something,
// and how the resource is released.
#pragma once

#include <utility>

namespace quillet::platform {

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  bool valid() const { return Traits::valid(value_); }
  Value get() const { return value_; }
  Value release() { return std::exchange(value_, Traits::empty()); }
  void reset(Value value = Traits::empty()) {
    if (valid()) Traits::close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::empty();
};

}  // namespace quillet::platform
