/*
 * Carries either a value or an error out of a function, so that the caller has to look before
 * using it. Both constructors are implicit, so a function can return a plain value or a plain
 * error. Reading the side that is not there is a programming mistake and ends in std::logic_error,
 * not in undefined behaviour.
 */
#pragma once

// Result<T, E>: a value or an error. Expected failures travel as results;
// std::optional means "may be absent", never "failed".

#include <cassert>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/error.h"

namespace torvex::foundation {

namespace detail {
[[noreturn]] inline void bad_result_access(const char* what) { throw std::logic_error(what); }
}  // namespace detail

template <class T, class E = Error>
class [[nodiscard]] Result {
  // With equal types the value and error constructors would have the same signature.
  static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>,
                "a Result's value and error types must differ");

 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : data_(std::in_place_index<0>, value) {}
  Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(const E& error) : data_(std::in_place_index<1>, error) {}
  Result(E&& error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    check_value();
    return std::get<0>(data_);
  }
  const T& value() const& {
    check_value();
    return std::get<0>(data_);
  }
  // By value, so that `for (auto& x : *make_result())` does not dangle.
  T value() && {
    check_value();
    return std::get<0>(std::move(data_));
  }

  const E& error() const& {
    check_error();
    return std::get<1>(data_);
  }
  // Refers into this Result, unlike value() on an rvalue, which returns by value; use it before
  // the Result goes away.
  E&& error() && {
    check_error();
    return std::get<1>(std::move(data_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    // Copies the stored value and leaves the Result intact; the fallback is converted to T only on
    // an error.
    return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Stops at the assert in debug builds; with NDEBUG the throw takes over.
  void check_value() const {
    if (!has_value()) {
      assert(!"value() called on an error result");
      detail::bad_result_access("value() called on an error result");
    }
  }
  void check_error() const {
    if (has_value()) {
      assert(!"error() called on a successful result");
      detail::bad_result_access("error() called on a successful result");
    }
  }

  // Index 0 is the value and 1 the error; access goes by index, so constructors and getters must
  // agree on it.
  std::variant<T, E> data_;
};

// With no value to hold, success is simply the absence of an error, and a default-constructed
// Result is a success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(const E& error) : error_(error) {}
  Result(E&& error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  void value() const {
    if (!has_value()) {
      assert(!"value() called on an error result");
      detail::bad_result_access("value() called on an error result");
    }
  }
  const E& error() const& {
    if (has_value()) detail::bad_result_access("error() called on a successful result");
    return *error_;
  }
  E&& error() && {
    if (has_value()) detail::bad_result_access("error() called on a successful result");
    return std::move(*error_);
  }

 private:
  // Stays engaged after error() has moved the content out, so the Result still reads as failed.
  std::optional<E> error_;
};

}  // namespace torvex::foundation
