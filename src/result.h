// Result<T>: a value or one AppError. Errors are values; nothing throws across layers.
#pragma once
#include <optional>
#include <utility>
#include <variant>

#include "error.h"

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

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

  AppError& error() & { return std::get<1>(v_); }
  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  AppError& error() & { return *e_; }
  const AppError& error() const& { return *e_; }
  AppError&& error() && { return std::move(*e_); }

 private:
  std::optional<AppError> e_;
};

using Status = Result<void>;

#define WFLO_CONCAT_(a, b) a##b
#define WFLO_CONCAT(a, b) WFLO_CONCAT_(a, b)

// TRY(auto x, expr): binds the value of a Result or returns its error.
#define TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define TRY(decl, expr) TRY_IMPL(WFLO_CONCAT(try_result_, __LINE__), decl, expr)

// CHECK_OK(expr): returns the error of a Result<void> (or any Result) if it failed.
#define CHECK_OK(expr)                                           \
  do {                                                           \
    auto WFLO_CONCAT(check_result_, __LINE__) = (expr);          \
    if (!WFLO_CONCAT(check_result_, __LINE__).ok())              \
      return std::move(WFLO_CONCAT(check_result_, __LINE__)).error(); \
  } while (0)
