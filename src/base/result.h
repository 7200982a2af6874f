// A value or one error text. Every fallible operation of the application answers
// with this: errors are messages meant for the user, never codes or exceptions.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lq {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_->message; }
  Error take_error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

namespace detail {
// The error of a failed result, moved out where the result may be given up.
template <class R>
Error error_of(R&& r) {
  if constexpr (std::is_const_v<std::remove_reference_t<R>>) {
    return Error{r.error()};
  } else {
    return std::move(r).take_error();
  }
}
}  // namespace detail

}  // namespace lq

#define LQ_CONCAT_INNER_(a, b) a##b
#define LQ_CONCAT_(a, b) LQ_CONCAT_INNER_(a, b)

// Returns the error of a `Result` or `Status` from the enclosing function, whose own
// result type takes an `Error`; goes on otherwise. The expression is evaluated once; a
// result named by the caller is left without its error when it is returned.
#define LQ_RETURN_IF_ERROR(...)                                                      \
  do {                                                                               \
    if (auto&& lq_result_ = (__VA_ARGS__); !lq_result_)                              \
      return ::lq::detail::error_of(std::forward<decltype(lq_result_)>(lq_result_)); \
  } while (false)

// Declares or assigns `lhs` from the value of a `Result`, or returns its error from the
// enclosing function: `LQ_ASSIGN_OR_RETURN(auto rows, read_rows(path));`.
#define LQ_ASSIGN_OR_RETURN(lhs, ...) LQ_ASSIGN_OR_RETURN_(LQ_CONCAT_(lq_result_, __COUNTER__), lhs, __VA_ARGS__)
#define LQ_ASSIGN_OR_RETURN_(tmp, lhs, ...)     \
  auto tmp = (__VA_ARGS__);                     \
  if (!tmp) return std::move(tmp).take_error(); \
  lhs = std::move(tmp).value()
