// Result<T, E>: a value or one error (an AppError unless said otherwise). Errors are values;
// nothing throws across layers. The template alone, for json.h, which error.h needs: everything
// else includes result.h, which brings AppError with it.
#pragma once
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

struct AppError;

// The error side of a Result, built explicitly so that a Result<std::string, std::string>
// still knows which string is which.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

// Implicit conversion only: an AppError is an aggregate, and a bare string must not slip into
// its first member.
template <class F, class E>
concept FailureOf = std::convertible_to<F, E>;

template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // By reference: AppError may still be incomplete where a Result<T, std::string> is declared.
  Result(const AppError& error)
    requires std::same_as<E, AppError>
      : v_(std::in_place_index<1>, error) {}
  Result(AppError&& error)
    requires std::same_as<E, AppError>
      : v_(std::in_place_index<1>, std::move(error)) {}
  template <FailureOf<E> F>
  Result(Failure<F> failure) : v_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(const AppError& error)
    requires std::same_as<E, AppError>
      : e_(error) {}
  Result(AppError&& error)
    requires std::same_as<E, AppError>
      : e_(std::move(error)) {}
  template <FailureOf<E> F>
  Result(Failure<F> failure) : e_(std::move(failure.error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

using Status = Result<void>;
// Ok, or the text of what went wrong, for the layers below the commands.
using TextStatus = Result<void, std::string>;

#define WFLO_CONCAT_(a, b) a##b
#define WFLO_CONCAT(a, b) WFLO_CONCAT_(a, b)

// TRY(auto x, expr): binds the value of a Result or returns its error.
#define TRY_IMPL(tmp, decl, expr)                     \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return fail(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define TRY(decl, expr) TRY_IMPL(WFLO_CONCAT(try_result_, __LINE__), decl, expr)

// CHECK_OK(expr): returns the error of a Result<void> (or any Result) if it failed.
#define CHECK_OK(expr)                                                      \
  do {                                                                      \
    auto WFLO_CONCAT(check_result_, __LINE__) = (expr);                     \
    if (!WFLO_CONCAT(check_result_, __LINE__).ok())                         \
      return fail(std::move(WFLO_CONCAT(check_result_, __LINE__)).error()); \
  } while (0)
