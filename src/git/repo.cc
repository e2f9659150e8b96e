#include "git/repo.h"

#include "fs/path_rules.h"
#include "git/text.h"

namespace app_lib::git {

namespace {

Error no_roots() { return Error(ErrorCode::kNoRootsConfigured, "no tracked folder roots were supplied"); }
Error escapes() { return Error(ErrorCode::kPathEscapesAllowedRoots, "path escapes the tracked folders"); }
Error unresolved(const Error& e) {
  return Error(ErrorCode::kPathNotFound, "path could not be resolved: " + e.detail());
}
Error not_utf8() { return Error(ErrorCode::kInvalidPath, "path is not valid UTF-8"); }

// Whether `git_dir`, the repository git found, is the one kept in `top`
// itself: its ".git" is that directory, or a link file naming it.
bool is_own_git_dir(GitFiles& files, const std::string& top, const std::string& git_dir) {
  auto wanted = files.canonicalize(git_dir);
  if (!wanted) return false;
  std::string dotgit = fs::join_path(top, ".git");
  auto st = files.stat(dotgit, true);
  if (!st) return false;
  std::optional<std::string> named;
  if (st->is_directory()) named = dotgit;
  else if (st->is_regular()) named = read_git_link(files, dotgit, top);
  if (!named) return false;
  auto found = files.canonicalize(*named);
  return found && found.value() == wanted.value();
}

// The canonical repository root seen from `dir`, or nothing outside a
// repository. git reports the configured work tree (`core.worktree`), which
// a crafted repository can point anywhere; the work tree used is always the
// folder that holds the repository, and a repository configured with any
// other is no repository here.
Result<std::optional<std::string>> toplevel_of(GitContext& ctx, const std::string& dir) {
  auto ran = run_git(ctx, {"-C", dir, "rev-parse", "--absolute-git-dir", "--show-toplevel"});
  if (!ran) return ran.error();
  if (!ran->success) return std::optional<std::string>();
  std::string_view out = first_line_path(ran->out);
  size_t split_at = out.find('\n');
  // A line feed inside either path would make the two answers ambiguous.
  if (split_at == std::string_view::npos || out.find('\n', split_at + 1) != std::string_view::npos)
    return std::optional<std::string>();
  std::string git_dir(out.substr(0, split_at));
  std::string_view top = out.substr(split_at + 1);
  if (top.empty()) return std::optional<std::string>();
  auto root = ctx.files.canonicalize(std::string(top));
  if (!root) return Error(ErrorCode::kPathNotFound, "repo root could not be resolved: " + root.error().detail());
  if (!is_own_git_dir(ctx.files, root.value(), git_dir)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(root.value()));
}

}  // namespace

std::optional<std::string> read_git_link(GitFiles& files, const std::string& path, const std::string& base) {
  auto text = files.read_prefix(path, kMaxGitLinkBytes + 1);
  if (!text || text->size() > kMaxGitLinkBytes) return std::nullopt;
  std::string_view link = trim_space(text.value());
  constexpr std::string_view kPrefix = "gitdir: ";
  if (link.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view target = link.substr(kPrefix.size());
  if (target.empty()) return std::nullopt;
  return target.front() == '/' ? std::string(target) : fs::join_path(base, target);
}

std::string_view first_line_path(std::string_view out) {
  // Only the line feed git adds: a folder name may itself end in a space.
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  return out;
}

Result<std::string> ensure_inside_roots(GitFiles& files, const std::string& path, const Roots& roots) {
  if (roots.empty()) return no_roots();
  auto canonical = files.canonicalize(path);
  if (!canonical) return unresolved(canonical.error());
  for (const auto& root : roots) {
    auto canonical_root = files.canonicalize(root);
    if (!canonical_root) continue;
    if (fs::path_starts_with(canonical.value(), canonical_root.value())) return std::move(canonical.value());
  }
  return escapes();
}

Result<void> check_repo_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || fs::has_parent_component(rel))
    return Error(ErrorCode::kPathEscapesAllowedRoots, "relative path is not a safe repo-relative path");
  return Ok();
}

Result<void> join_repo_relative_path(GitFiles& files, const std::string& repo_root, const std::string& rel,
                                        const Roots& roots) {
  if (fs::has_parent_component(rel))
    return Error(ErrorCode::kPathEscapesAllowedRoots, "relative path may not contain '..'");
  // The repository itself first: when the file is gone, the string test
  // below would otherwise let git run in any directory.
  if (auto repo = ensure_repository_in_roots(files, repo_root, roots); !repo) return repo.error();
  auto inside = ensure_inside_roots(files, fs::join_path(repo_root, rel), roots);
  if (inside) return Ok();
  if (inside.error().code() == ErrorCode::kPathNotFound) return check_repo_relative_path(rel);
  return inside.error();
}

Result<void> ensure_repository_in_roots(GitFiles& files, const std::string& repo_root, const Roots& roots) {
  if (roots.empty()) return no_roots();
  auto repo = files.canonicalize(repo_root);
  if (!repo) return unresolved(repo.error());
  for (const auto& root : roots) {
    auto canonical_root = files.canonicalize(root);
    if (!canonical_root) continue;
    if (fs::path_starts_with(canonical_root.value(), repo.value()) || fs::path_starts_with(repo.value(), canonical_root.value()))
      return Ok();
  }
  return escapes();
}

Result<std::optional<RepoLocation>> resolve_repo_sync(GitContext& ctx, const std::string& file_path,
                                                         const Roots& roots) {
  using Answer = std::optional<RepoLocation>;
  std::string canonical;
  auto inside = ensure_inside_roots(ctx.files, file_path, roots);
  if (inside) {
    canonical = std::move(inside.value());
  } else if (inside.error().code() == ErrorCode::kPathNotFound) {
    // A note not yet written to disk: its folder decides.
    // Only an absolute path has a folder to ask.
    auto parent = fs::is_absolute(file_path) ? fs::parent_path(file_path) : std::nullopt;
    if (!parent) return Error(ErrorCode::kPathNotFound, "path has no parent directory");
    auto name = fs::file_name(file_path);
    if (!name) return Error(ErrorCode::kInvalidPath, "path has no file name");
    auto parent_inside = ensure_inside_roots(ctx.files, *parent, roots);
    if (!parent_inside) return parent_inside.error();
    canonical = fs::join_path(parent_inside.value(), *name);
  } else {
    return inside.error();
  }

  std::string dir = fs::parent_path(canonical).value_or(canonical);
  if (!is_valid_utf8(dir)) return not_utf8();
  auto top = toplevel_of(ctx, dir);
  if (!top) return top.error();
  if (!top.value()) return Answer();
  const std::string& root = *top.value();

  auto rest = fs::path_below(canonical, root);
  if (!rest)
    return Error(ErrorCode::kPathEscapesAllowedRoots, "file is not inside its own repo root");
  // On this platform "\" is an ordinary file-name character, so the
  // remainder is used as it is.
  std::string candidate = lossy_utf8(*rest);
  if (!is_valid_utf8(root)) return Error(ErrorCode::kInvalidPath, "repo root is not valid UTF-8");

  auto listed = run_git(ctx, {"-C", root, "ls-files", "-z", "--error-unmatch", "--", candidate});
  if (!listed) return listed.error();
  if (!listed->success) return Answer();
  // One entry per stage: a conflicted file is listed up to three times.
  std::string_view spelled = listed->out;
  spelled = spelled.substr(0, spelled.find('\0'));
  return Answer(RepoLocation{root, spelled.empty() ? candidate : lossy_utf8(spelled)});
}

Result<std::optional<std::string>> resolve_folder_repo_sync(GitContext& ctx, const std::string& folder_path,
                                                               const Roots& roots) {
  auto folder = ensure_inside_roots(ctx.files, folder_path, roots);
  if (!folder) return folder.error();
  if (!is_valid_utf8(folder.value())) return not_utf8();
  auto top = toplevel_of(ctx, folder.value());
  if (!top) return top.error();
  if (top.value() && !is_valid_utf8(*top.value()))
    return Error(ErrorCode::kInvalidPath, "repo root is not valid UTF-8");
  return top;
}

}  // namespace app_lib::git
