#include "git/repo.h"

#include "git/text.h"

namespace app_lib::git {

namespace {

GitError no_roots() { return git_error(GitErrorCode::kNoRootsConfigured, "no tracked folder roots were supplied"); }
GitError escapes() { return git_error(GitErrorCode::kPathEscapesAllowedRoots, "path escapes the tracked folders"); }
GitError unresolved(const Error& e) {
  return git_error(GitErrorCode::kPathNotFound, "path could not be resolved: " + e.detail());
}
GitError not_utf8() { return git_error(GitErrorCode::kInvalidPath, "path is not valid UTF-8"); }

bool has_dotdot_segment(std::string_view rel) {
  for (auto segment : split(rel, '/'))
    if (segment == "..") return true;
  return false;
}

// `rev-parse --show-toplevel` in `dir`: the canonical repository root, or
// nothing outside a repository.
GitResult<std::optional<std::string>> toplevel_of(GitContext& ctx, const std::string& dir) {
  auto ran = run_git(ctx, {"-C", dir, "rev-parse", "--show-toplevel"});
  if (!ran) return ran.error();
  if (!ran->success) return std::optional<std::string>();
  std::string_view top = first_line_path(ran->out);
  if (top.empty()) return std::optional<std::string>();
  auto root = ctx.files.canonicalize(std::string(top));
  if (!root) return git_error(GitErrorCode::kPathNotFound, "repo root could not be resolved: " + root.error().detail());
  return std::optional<std::string>(std::move(root.value()));
}

}  // namespace

std::string_view first_line_path(std::string_view out) {
  // Only the line feed git adds: a folder name may itself end in a space.
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  return out;
}

GitResult<std::string> ensure_inside_roots(GitFiles& files, const std::string& path, const Roots& roots) {
  if (roots.empty()) return no_roots();
  auto canonical = files.canonicalize(path);
  if (!canonical) return unresolved(canonical.error());
  for (const auto& root : roots) {
    auto canonical_root = files.canonicalize(root);
    if (!canonical_root) continue;
    if (path_within(canonical.value(), canonical_root.value())) return std::move(canonical.value());
  }
  return escapes();
}

GitResult<void> check_repo_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || has_dotdot_segment(rel))
    return git_error(GitErrorCode::kPathEscapesAllowedRoots, "relative path is not a safe repo-relative path");
  return GitOk();
}

GitResult<void> join_repo_relative_path(GitFiles& files, const std::string& repo_root, const std::string& rel,
                                        const Roots& roots) {
  if (has_dotdot_segment(rel))
    return git_error(GitErrorCode::kPathEscapesAllowedRoots, "relative path may not contain '..'");
  // The repository itself first: when the file is gone, the string test
  // below would otherwise let git run in any directory.
  if (auto repo = ensure_repository_in_roots(files, repo_root, roots); !repo) return repo.error();
  auto inside = ensure_inside_roots(files, join_path(repo_root, rel), roots);
  if (inside) return GitOk();
  if (inside.error().code == GitErrorCode::kPathNotFound) return check_repo_relative_path(rel);
  return inside.error();
}

GitResult<void> ensure_repository_in_roots(GitFiles& files, const std::string& repo_root, const Roots& roots) {
  if (roots.empty()) return no_roots();
  auto repo = files.canonicalize(repo_root);
  if (!repo) return unresolved(repo.error());
  for (const auto& root : roots) {
    auto canonical_root = files.canonicalize(root);
    if (!canonical_root) continue;
    if (path_within(canonical_root.value(), repo.value()) || path_within(repo.value(), canonical_root.value()))
      return GitOk();
  }
  return escapes();
}

GitResult<std::optional<RepoLocation>> resolve_repo_sync(GitContext& ctx, const std::string& file_path,
                                                         const Roots& roots) {
  using Answer = std::optional<RepoLocation>;
  std::string canonical;
  auto inside = ensure_inside_roots(ctx.files, file_path, roots);
  if (inside) {
    canonical = std::move(inside.value());
  } else if (inside.error().code == GitErrorCode::kPathNotFound) {
    // A note not yet written to disk: its folder decides.
    auto parent = parent_dir(file_path);
    if (!parent) return git_error(GitErrorCode::kPathNotFound, "path has no parent directory");
    auto name = file_name(file_path);
    if (!name) return git_error(GitErrorCode::kInvalidPath, "path has no file name");
    auto parent_inside = ensure_inside_roots(ctx.files, *parent, roots);
    if (!parent_inside) return parent_inside.error();
    canonical = join_path(parent_inside.value(), *name);
  } else {
    return inside.error();
  }

  std::string dir = parent_dir(canonical).value_or(canonical);
  if (!is_valid_utf8(dir)) return not_utf8();
  auto top = toplevel_of(ctx, dir);
  if (!top) return top.error();
  if (!top.value()) return Answer();
  const std::string& root = *top.value();

  auto rest = strip_root(canonical, root);
  if (!rest)
    return git_error(GitErrorCode::kPathEscapesAllowedRoots, "file is not inside its own repo root");
  // On this platform "\" is an ordinary file-name character, so the
  // remainder is used as it is.
  std::string candidate = lossy_utf8(*rest);
  if (!is_valid_utf8(root)) return git_error(GitErrorCode::kInvalidPath, "repo root is not valid UTF-8");

  auto listed = run_git(ctx, {"-C", root, "ls-files", "-z", "--error-unmatch", "--", candidate});
  if (!listed) return listed.error();
  if (!listed->success) return Answer();
  // One entry per stage: a conflicted file is listed up to three times.
  std::string_view spelled = listed->out;
  spelled = spelled.substr(0, spelled.find('\0'));
  return Answer(RepoLocation{root, spelled.empty() ? candidate : lossy_utf8(spelled)});
}

GitResult<std::optional<std::string>> resolve_folder_repo_sync(GitContext& ctx, const std::string& folder_path,
                                                               const Roots& roots) {
  auto folder = ensure_inside_roots(ctx.files, folder_path, roots);
  if (!folder) return folder.error();
  if (!is_valid_utf8(folder.value())) return not_utf8();
  auto top = toplevel_of(ctx, folder.value());
  if (!top) return top.error();
  if (top.value() && !is_valid_utf8(*top.value()))
    return git_error(GitErrorCode::kInvalidPath, "repo root is not valid UTF-8");
  return top;
}

}  // namespace app_lib::git
