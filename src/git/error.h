#pragma once

// The one error record of the git commands. The page branches on the code's
// wire string (`error_type`); the message is an English fragment for logs, as
// the page shows texts of its own.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace app_lib::git {

enum class GitErrorCode {
  kNoRootsConfigured,
  kPathEscapesAllowedRoots,
  kPathNotFound,
  kInvalidPath,
  kInvalidCommitSha,
  kHistoricalPathNotFound,
  kGitCommandFailed,
  kGitScratchFailed,
  kFileReadFailed,
  kGitSpawnFailed,
  kGitTimeout,
  kGitTaskFailed,
  kPullNotARepository,
  kPullDetachedHead,
  kPullNoUpstream,
  kPullAuthFailed,
  kPullNetwork,
  kPullDiverged,
  kPullLocalChanges,
  kPullHookFailed,
  kPullFailed,
};

// The snake_case wire string of a code ("no_roots_configured", ...).
std::string_view git_error_type(GitErrorCode code);

struct GitError {
  GitErrorCode code;
  std::string message;

  // {"error_type": ..., "message": ...}.
  nlohmann::json to_json() const;
  bool operator==(const GitError&) const = default;
};

inline GitError git_error(GitErrorCode code, std::string message) {
  return GitError{code, std::move(message)};
}

// A value or a GitError. Expected failures are values; exceptions are left to
// broken invariants (they become `git_task_failed` in the command wrappers).
template <typename T>
class [[nodiscard]] GitResult {
 public:
  GitResult(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
  GitResult(GitError error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const GitError& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, GitError> v_;
};

template <>
class [[nodiscard]] GitResult<void> {
 public:
  GitResult() = default;
  GitResult(GitError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const GitError& error() const { return error_; }

 private:
  GitError error_{GitErrorCode::kGitTaskFailed, {}};
  bool failed_ = false;
};

inline GitResult<void> GitOk() { return {}; }

}  // namespace app_lib::git
