#pragma once

// One result type for every worker and command failure. Expected failures
// (a missing file, a refused path) are values; exceptions are kept for broken
// invariants only.

#include <string>
#include <utility>
#include <variant>

#include "core/error_code.h"

namespace app_lib {

class Error {
 public:
  Error(ErrorCode code, std::string detail, std::string context = {})
      : code_(code), detail_(std::move(detail)), context_(std::move(context)) {}

  static Error io(std::string detail, std::string context = {}) {
    return {ErrorCode::kIoError, std::move(detail), std::move(context)};
  }
  static Error not_found(std::string detail, std::string context = {}) {
    return {ErrorCode::kNotFound, std::move(detail), std::move(context)};
  }
  static Error invalid_argument(std::string detail) {
    return {ErrorCode::kInvalidArgument, std::move(detail)};
  }
  static Error path_rejected(std::string detail, std::string context = {}) {
    return {ErrorCode::kPathRejected, std::move(detail), std::move(context)};
  }
  static Error unavailable(std::string detail) {
    return {ErrorCode::kUnavailable, std::move(detail)};
  }
  static Error internal(std::string detail) { return {ErrorCode::kInternal, std::move(detail)}; }
  // The one conversion of an errno value: "{text} (os error {n})".
  static Error from_errno(int err, std::string context = {});

  ErrorCode code() const { return code_; }
  // The human sentence; for most commands this is the whole error value.
  const std::string& detail() const { return detail_; }
  // The path, command or other subject, when there is one.
  const std::string& context() const { return context_; }

  bool operator==(const Error&) const = default;

  bool is_not_found() const { return code_ == ErrorCode::kNotFound; }
  bool is_io_error() const { return code_ == ErrorCode::kIoError; }
  bool is_invalid_argument() const { return code_ == ErrorCode::kInvalidArgument; }

 private:
  ErrorCode code_;
  std::string detail_;
  std::string context_;
};

// "{description} (os error {n})", the description in English whatever the
// process locale.
std::string os_error_text(int err);

// What error() gives on a result that holds no error: a value no failure
// has (reading it is a caller's mistake, but a harmless one).
template <typename E>
E no_error() {
  return E{};
}
template <>
inline Error no_error<Error>() {
  return Error(ErrorCode::kInternal, {});
}

// A value or the failure. `E` is Error everywhere but below the file module,
// whose system calls fail with a bare errno value (fs::SysError).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const {
    static const E kNone = no_error<E>();
    return ok() ? kNone : std::get<1>(v_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_ = no_error<E>();
  bool failed_ = false;
};

inline Result<void> Ok() { return {}; }

}  // namespace app_lib
