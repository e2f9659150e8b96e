#pragma once

// File history: every commit that changed a file, newest first, following
// renames, each with the name the file had in that commit.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ipc/json_record.h"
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
  bool operator==(const GitLogEntry&) const = default;
};
// {sha, short_sha, author, date, subject, path}.
void to_json(nlohmann::ordered_json& out, const GitLogEntry& entry);

struct PathEntry {
  std::string sha;
  std::string path;
  bool operator==(const PathEntry&) const = default;
};

// The history's format: id, short id, author, strict ISO date, subject, one
// per line.
inline constexpr std::string_view kLogFormat = "--format=%H%n%h%n%an%n%aI%n%s";

// Parses `log --follow -z --raw --no-abbrev` output in kLogFormat: each
// commit's metadata and the first path of its raw lines (the destination of
// a rename), `fallback_path` for a commit without one. The list ends with the
// first commit whose change starts from `empty_blob`. Pure.
std::vector<GitLogEntry> parse_file_log(std::string_view out, std::optional<std::string_view> empty_blob,
                                        std::string_view fallback_path);

// The repository's empty blob id (40 or 64 hex digits), or nothing when git
// cannot say; cached per repository for the process lifetime. Thread-safe.
std::optional<std::string> empty_blob_id(GitContext& ctx, const std::string& repo_root);

// `git_file_log`. An empty list when git has no history for the path.
// Errors: the path guards', runner errors. Blocking.
Result<std::vector<GitLogEntry>> log_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                             const Roots& roots);

}  // namespace app_lib::git
