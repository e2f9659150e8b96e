#pragma once

// File history: every commit that changed a file, newest first, following
// renames, each with the name the file had in that commit.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.h"
#include "git/repo.h"
#include "git/runner.h"

namespace app_lib::git {

struct GitLogEntry {
  std::string sha;
  std::string short_sha;
  std::string author;
  std::string date;  // strict ISO 8601 with offset, as git prints it
  std::string subject;
  std::string path;  // repo-relative name in that commit
  nlohmann::json to_json() const;
  bool operator==(const GitLogEntry&) const = default;
};

struct PathEntry {
  std::string sha;
  std::string path;
  bool operator==(const PathEntry&) const = default;
};

struct PathHistory {
  std::vector<PathEntry> entries;  // newest first
  // The commit at which the walk stopped because the file's previous
  // content was the empty blob (git "follows" through unrelated empty files).
  std::optional<std::string> boundary;
};

// The format of the metadata run: id, short id, author, strict ISO date,
// subject, one per line.
inline constexpr std::string_view kLogFormat = "--format=%H%n%h%n%an%n%aI%n%s";

// Parses `log --follow -z --raw --no-abbrev --format=%H` output. Pure.
PathHistory parse_path_history(std::string_view out, std::optional<std::string_view> empty_blob);

// Parses the metadata run's output; `paths` maps commit ids to names (the
// rest get `fallback_path`), and the list ends at `boundary`. Pure.
std::vector<GitLogEntry> parse_log_entries(std::string_view out, const std::map<std::string, std::string>& paths,
                                           std::string_view fallback_path,
                                           const std::optional<std::string>& boundary);

// The repository's empty blob id (40 or 64 hex digits), or nothing when git
// cannot say; cached per repository for the process lifetime. Thread-safe.
std::optional<std::string> empty_blob_id(GitContext& ctx, const std::string& repo_root);

// The file's names per commit, from `at_commit` (or HEAD) backwards; at most
// two commits when `two_only`. Nothing when git failed; runner errors as
// errors.
GitResult<std::optional<PathHistory>> follow_path_history(GitContext& ctx, const std::string& repo_root,
                                                          const std::string& rel,
                                                          const std::optional<std::string>& at_commit,
                                                          bool two_only);

// `git_file_log`. An empty list when git has no history for the path.
// Errors: the path guards', runner errors. Blocking.
GitResult<std::vector<GitLogEntry>> log_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                             const Roots& roots);

}  // namespace app_lib::git
