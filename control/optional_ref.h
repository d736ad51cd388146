#pragma once
// An in/out parameter that the caller may leave out.
//
// Every command parameter is passed by reference and written back into the caller's
// variable. An optional one is an OptionalRef<T>: built from the caller's variable it
// refers to it; left out (default-constructed) it refers to a value of its own that
// starts as T{} (empty text, integer 0).
#include <utility>

namespace fiscal {

template <class T>
class OptionalRef {
 public:
  OptionalRef() : ptr_(&own_) {}
  OptionalRef(T& caller) : ptr_(&caller) {}  // NOLINT: implicit on purpose
  OptionalRef(const OptionalRef& other)
      : own_(other.own_), ptr_(other.omitted() ? &own_ : other.ptr_) {}
  OptionalRef& operator=(const OptionalRef&) = delete;

  T& get() { return *ptr_; }
  const T& get() const { return *ptr_; }
  bool omitted() const { return ptr_ == &own_; }

 private:
  T own_{};
  T* ptr_;
};

}  // namespace fiscal
