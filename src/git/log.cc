#include "git/log.h"

#include <mutex>
#include <unordered_map>

#include "git/text.h"

namespace app_lib::git {

namespace {

struct EmptyBlobCache {
  std::mutex mu;
  std::unordered_map<std::string, std::string> ids;
};

EmptyBlobCache& empty_blob_cache() {
  static EmptyBlobCache cache;
  return cache;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const GitLogEntry& e) {
  out = {{"sha", e.sha},   {"short_sha", e.short_sha}, {"author", e.author},
         {"date", e.date}, {"subject", e.subject},     {"path", e.path}};
}

namespace {

std::string_view trim_line_feeds(std::string_view piece) {
  while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  return piece;
}

// "sha\nshort\nauthor\ndate\nsubject" (the subject may be missing).
std::optional<GitLogEntry> metadata_entry(std::string_view head) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (parts.size() < 4) {
    size_t nl = head.find('\n', start);
    if (nl == std::string_view::npos) break;
    parts.push_back(head.substr(start, nl - start));
    start = nl + 1;
  }
  parts.push_back(head.substr(start));
  if (parts.size() == 4) parts.push_back({});
  if (parts.size() != 5) return std::nullopt;
  return GitLogEntry{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                     std::string(parts[3]), std::string(parts[4]), {}};
}

}  // namespace

std::vector<GitLogEntry> parse_file_log(std::string_view out, std::optional<std::string_view> empty_blob,
                                        std::string_view fallback_path) {
  std::vector<GitLogEntry> entries;
  std::vector<std::string_view> pieces = split(out, '\0');
  size_t i = 0;
  while (i < pieces.size()) {
    std::string_view head = trim_line_feeds(pieces[i++]);
    if (head.empty()) continue;
    std::optional<std::string_view> path;
    bool marked = false;
    // The commit's raw lines: ":modes ids status", then one path, or two
    // (source, destination) for a rename or copy.
    while (i < pieces.size()) {
      std::string_view piece = pieces[i];
      if (piece.empty()) {
        ++i;
        break;
      }
      std::string_view line;
      if (piece.size() >= 2 && piece[0] == '\n' && piece[1] == ':') line = piece.substr(1);
      else if (piece.front() == ':') line = piece;
      else break;  // the next commit's header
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
      // git "follows" a file through an unrelated empty file; a change that
      // starts from the empty blob ends the history.
      if (empty_blob && fields.size() > 2 && fields[2] == *empty_blob) marked = true;
    }
    if (auto entry = metadata_entry(head)) {
      // A commit without a raw line (a merge) keeps the requested name.
      entry->path = std::string(path ? *path : fallback_path);
      entries.push_back(std::move(*entry));
    }
    if (marked) break;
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

Result<std::vector<GitLogEntry>> log_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                             const Roots& roots) {
  if (auto ok = join_repo_relative_path(ctx.files, repo_root, rel, roots); !ok) return ok.error();
  std::optional<std::string> empty = empty_blob_id(ctx, repo_root);
  // One walk yields both the metadata and, through the raw lines, the name
  // the file had in each commit.
  auto ran = run_git(ctx, {"-C", repo_root, "log", "--no-show-signature", "--follow", "-z", "--raw", "--no-abbrev",
                           std::string(kLogFormat), "--", rel});
  if (!ran) return ran.error();
  if (!ran->success) return std::vector<GitLogEntry>();
  return parse_file_log(lossy_utf8(ran->out), empty, rel);
}

}  // namespace app_lib::git
