#pragma once

// Path guards shared by every git command, and the two repository lookups.
// The page sends the tracked folder roots with each call; the host keeps no
// list of its own, and a path outside all of them never reaches git.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ipc/json_record.h"
#include "git/runner.h"

namespace app_lib::git {

using Roots = std::vector<std::string>;

struct RepoLocation {
  std::string root;      // canonical top-level directory of the repository
  std::string rel_path;  // the file below it, "/"-separated, as the index spells it
  bool operator==(const RepoLocation&) const = default;
};
// {root, rel_path}.
inline void to_json(nlohmann::ordered_json& out, const RepoLocation& r) {
  out = {{"root", r.root}, {"rel_path", r.rel_path}};
}

// The canonical form of `path` when it lies inside one of the roots (roots
// that do not resolve are skipped). Errors: `no_roots_configured`,
// `path_not_found` ("path could not be resolved: {os text}"),
// `path_escapes_allowed_roots` ("path escapes the tracked folders").
Result<std::string> ensure_inside_roots(GitFiles& files, const std::string& path, const Roots& roots);

// A string test of a repo-relative path: not empty, not absolute, no ".."
// segment. Error: `path_escapes_allowed_roots`.
Result<void> check_repo_relative_path(std::string_view rel);

// Ok when the repository lies in or around a tracked root, and `repo_root`
// joined with `rel` is inside the roots; a file that no longer exists (an old
// name) passes on the string test instead. Errors as the guards above, plus
// "relative path may not contain '..'".
Result<void> join_repo_relative_path(GitFiles& files, const std::string& repo_root, const std::string& rel,
                                        const Roots& roots);

// Ok when some tracked root lies inside the repository root or the
// repository root inside it. Errors: `no_roots_configured`, `path_not_found`,
// `path_escapes_allowed_roots`.
Result<void> ensure_repository_in_roots(GitFiles& files, const std::string& repo_root, const Roots& roots);

// `git_repo_root`: the repository and index spelling of a file, or nothing
// when the file is outside any repository or not tracked (a new note), or
// when its repository is configured with a work tree other than the folder
// holding it.
// Errors: the guards', `invalid_path`, runner errors. Blocking.
Result<std::optional<RepoLocation>> resolve_repo_sync(GitContext& ctx, const std::string& file_path,
                                                         const Roots& roots);

// `git_folder_repo_root`: the top-level directory of the repository that
// holds a tracked folder (it may lie above the folder), or nothing (also
// for a repository whose configured work tree is elsewhere). Blocking.
Result<std::optional<std::string>> resolve_folder_repo_sync(GitContext& ctx, const std::string& folder_path,
                                                               const Roots& roots);

// A ".git" link file (linked work tree, submodule) holds "gitdir: {path}".
inline constexpr uint64_t kMaxGitLinkBytes = 4096;

// The git directory a link file at `path` names, relative names taken from
// `base`; nothing for a file over 4096 bytes or without the "gitdir: " line.
std::optional<std::string> read_git_link(GitFiles& files, const std::string& path, const std::string& base);

// git's one-line path answer (`rev-parse --show-toplevel`) without its line
// feed; exposed for the tests.
std::string_view first_line_path(std::string_view out);

}  // namespace app_lib::git
