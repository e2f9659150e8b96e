#include "git/log.h"

#include <future>
#include <mutex>
#include <unordered_map>

#include "core/log.h"
#include "git/text.h"

namespace app_lib::git {

namespace {

constexpr std::string_view kTarget = "app_lib::git";

struct EmptyBlobCache {
  std::mutex mu;
  std::unordered_map<std::string, std::string> ids;
};

EmptyBlobCache& empty_blob_cache() {
  static EmptyBlobCache cache;
  return cache;
}

}  // namespace

nlohmann::json GitLogEntry::to_json() const {
  return {{"sha", sha},   {"short_sha", short_sha}, {"author", author},
          {"date", date}, {"subject", subject},     {"path", path}};
}

PathHistory parse_path_history(std::string_view out, std::optional<std::string_view> empty_blob) {
  PathHistory history;
  std::vector<std::string_view> pieces = split(out, '\0');
  size_t i = 0;
  while (i < pieces.size()) {
    std::string_view sha = trim_space(pieces[i++]);
    if (sha.empty()) continue;
    std::optional<std::string_view> path;
    bool marked = false;
    while (i < pieces.size()) {
      std::string_view piece = pieces[i];
      if (piece.empty()) {
        ++i;
        break;
      }
      std::string_view line;
      if (piece.size() >= 2 && piece[0] == '\n' && piece[1] == ':') line = piece.substr(1);
      else if (piece.front() == ':') line = piece;
      else break;  // the next commit id
      ++i;
      std::vector<std::string_view> fields = split(line, ' ');
      bool two_paths = fields.size() >= 5 && !fields[4].empty() && (fields[4][0] == 'R' || fields[4][0] == 'C');
      std::optional<std::string_view> this_path;
      if (two_paths) {
        if (i + 1 < pieces.size()) this_path = pieces[i + 1];
        i += 2;
      } else {
        if (i < pieces.size()) this_path = pieces[i];
        i += 1;
      }
      if (!path && this_path) path = this_path;
      if (empty_blob && fields.size() > 2 && fields[2] == *empty_blob) marked = true;
    }
    if (!path) continue;  // no raw line, e.g. a merge
    history.entries.push_back({std::string(sha), std::string(*path)});
    if (marked) {
      history.boundary = std::string(sha);
      break;
    }
  }
  return history;
}

std::vector<GitLogEntry> parse_log_entries(std::string_view out, const std::map<std::string, std::string>& paths,
                                           std::string_view fallback_path,
                                           const std::optional<std::string>& boundary) {
  std::vector<GitLogEntry> entries;
  for (std::string_view piece : split(out, '\0')) {
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (piece.empty()) continue;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (parts.size() < 4) {
      size_t nl = piece.find('\n', start);
      if (nl == std::string_view::npos) break;
      parts.push_back(piece.substr(start, nl - start));
      start = nl + 1;
    }
    parts.push_back(piece.substr(start));
    if (parts.size() == 4) parts.push_back({});
    if (parts.size() != 5) continue;
    GitLogEntry entry{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                      std::string(parts[3]), std::string(parts[4]), {}};
    auto mapped = paths.find(entry.sha);
    entry.path = mapped != paths.end() ? mapped->second : std::string(fallback_path);
    bool last = boundary && entry.sha == *boundary;
    entries.push_back(std::move(entry));
    if (last) break;
  }
  return entries;
}

std::optional<std::string> empty_blob_id(GitContext& ctx, const std::string& repo_root) {
  std::string key = repo_root;
  if (auto canonical = ctx.files.canonicalize(repo_root); canonical && is_valid_utf8(canonical.value()))
    key = canonical.value();
  EmptyBlobCache& cache = empty_blob_cache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.ids.find(key); it != cache.ids.end()) return it->second;
  }
  // Standard input is the null device, so git hashes an empty file in the
  // repository's own object format.
  auto ran = run_git(ctx, {"-C", repo_root, "hash-object", "-t", "blob", "--stdin"});
  if (!ran || !ran->success) return std::nullopt;
  std::string id(trim_space(ran->out));
  if (id.empty() || !all_hex(id)) return std::nullopt;
  std::lock_guard lock(cache.mu);
  cache.ids.emplace(key, id);
  return id;
}

GitResult<std::optional<PathHistory>> follow_path_history(GitContext& ctx, const std::string& repo_root,
                                                          const std::string& rel,
                                                          const std::optional<std::string>& at_commit,
                                                          bool two_only) {
  std::optional<std::string> empty = empty_blob_id(ctx, repo_root);
  std::vector<std::string> args{"-C", repo_root, "log", "--follow", "-z", "--raw", "--no-abbrev", "--format=%H"};
  if (two_only) args.insert(args.end(), {"-n", "2"});
  if (at_commit) args.push_back(*at_commit);
  args.insert(args.end(), {"--", rel});
  auto ran = run_git(ctx, args);
  if (!ran) return ran.error();
  if (!ran->success) return std::optional<PathHistory>();
  return std::optional<PathHistory>(parse_path_history(lossy_utf8(ran->out), empty));
}

GitResult<std::vector<GitLogEntry>> log_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                             const Roots& roots) {
  if (auto ok = join_repo_relative_path(ctx.files, repo_root, rel, roots); !ok) return ok.error();
  // Both runs walk the whole history with --follow and need nothing from
  // each other, so the path walk runs beside the metadata run.
  auto walk = std::async(std::launch::async,
                         [&] { return follow_path_history(ctx, repo_root, rel, std::nullopt, false); });
  auto ran = run_git(ctx, {"-C", repo_root, "log", "--follow", "-z", std::string(kLogFormat), "--", rel});
  auto history = walk.get();
  if (!ran) return ran.error();
  if (!ran->success) return std::vector<GitLogEntry>();

  std::map<std::string, std::string> paths;
  std::optional<std::string> boundary;
  if (history && history.value()) {
    for (auto& e : history.value()->entries) paths.emplace(e.sha, e.path);
    boundary = history.value()->boundary;
  } else {
    log::warn(kTarget, "[git] per-commit path resolution failed; rename-aware diffing is degraded for this file");
  }
  return parse_log_entries(lossy_utf8(ran->out), paths, rel, boundary);
}

}  // namespace app_lib::git
