/*
 * Answers whether a repository's index has changed and whether a file still holds what the index
 * records for another path. The first answer comes from file stats alone. The second puts the
 * cheap tests first, then lets git name the indexed blob and hash the file, and compares bytes
 * only when the ids differ. As the file can change meanwhile, its size and time are read again
 * after each reading of its content.
 */
#include "git/index.h"

#include <algorithm>

#include "fs/path_rules.h"
#include "git/text.h"

namespace app_lib::git {

namespace {

bool is_decimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct IndexEntry {
  std::string mode;
  std::string oid;
  std::string stage;
};

// The only stage-0 regular-file entry of `ls-files -s -z` output, or nothing.
std::optional<IndexEntry> single_entry(std::string_view out) {
  std::vector<std::string_view> entries;
  for (auto piece : split(out, '\0'))
    if (!piece.empty()) entries.push_back(piece);
  // An untracked path gives no entry, and a conflicted one can give several (stages 1 to 3).
  if (entries.size() != 1) return std::nullopt;
  std::string_view head = entries[0].substr(0, entries[0].find('\t'));
  std::vector<std::string_view> fields = split(head, ' ');
  if (fields.size() != 3) return std::nullopt;
  // Symlinks (120000) and submodules (160000) are refused, as their ids do not name a regular
  // file's content.
  if ((fields[0] != "100644" && fields[0] != "100755") || fields[2] != "0") return std::nullopt;
  return IndexEntry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

// Whether `check-attr -z --all` output for `rel` names no attribute that
// changes the bytes between index and working tree.
bool attributes_keep_bytes(std::string_view out, std::string_view rel) {
  if (out.empty()) return true;
  // Once the final NUL is dropped, the fields come in threes of path, attribute and value:
  // "a.md\0text\0set\0" gives one triple.
  if (out.back() != '\0') return false;
  out.remove_suffix(1);
  std::vector<std::string_view> fields = split(out, '\0');
  if (fields.size() % 3 != 0) return false;
  for (size_t i = 0; i < fields.size(); i += 3) {
    std::string_view attr = fields[i + 1];
    // The value is not looked at, so even an unset filter answers false; text and eol pass, as
    // they only concern line endings.
    if (fields[i] != rel || attr.empty() || attr == "ident" || attr == "filter" || attr == "working-tree-encoding")
      return false;
  }
  return true;
}

// The text must hold no CR, or an existing "\r\n" would become "\r\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> git_index_version_sync(GitFiles& files, const std::string& repo_root) {
  auto root = files.canonicalize(repo_root);
  if (!root) return std::nullopt;
  // With the root as the only allowed folder, a ".git" symlink that leads elsewhere gives nothing.
  auto dotgit = ensure_inside_roots(files, fs::join_path(root.value(), ".git"), {root.value()});
  if (!dotgit) return std::nullopt;
  auto st = files.stat(dotgit.value(), true);
  if (!st) return std::nullopt;
  std::string git_dir;
  if (st->is_directory()) {
    git_dir = dotgit.value();
  } else if (st->is_regular() && st->size <= kMaxGitLinkBytes) {
    auto linked = read_git_link(files, dotgit.value(), root.value());
    if (!linked) return std::nullopt;
    git_dir = std::move(*linked);
  } else {
    return std::nullopt;
  }
  auto index = ensure_inside_roots(files, fs::join_path(git_dir, "index"), {git_dir});
  if (!index) return std::nullopt;
  auto index_stat = files.stat(index.value(), true);
  if (!index_stat || !index_stat->is_regular()) return std::nullopt;
  return std::to_string(index_stat->mtime_ns) + ":" + std::to_string(index_stat->size);
}

Result<bool> git_index_matches_file_sync(GitContext& ctx, const std::string& old_path, const std::string& new_path,
                                            const Roots& roots, double last_modified) {
  // Zero never matches, even for a file really dated at the epoch.
  if (last_modified == 0) return false;
  auto location = resolve_repo_sync(ctx, old_path, roots);
  if (!location) return location.error();
  if (!location.value()) return false;
  const std::string root = location.value()->root;
  const std::string old_rel = location.value()->rel_path;

  auto canonical_new = ensure_inside_roots(ctx.files, new_path, roots);
  if (!canonical_new) return canonical_new.error();
  const std::string& file = canonical_new.value();
  auto read_stat = [&]() -> Result<FileStat> {
    auto st = ctx.files.stat(file, true);
    if (!st) return Error(ErrorCode::kPathNotFound, st.error().detail());
    return st.value();
  };
  auto first = read_stat();
  if (!first) return first.error();
  // Division truncates toward zero, so a time before 1970 would round up where later ones round
  // down.
  if (first->mtime_ns < 0 || !first->is_regular()) return false;
  double mtime_ms = static_cast<double>(first->mtime_ns / 1'000'000);
  if (mtime_ms != last_modified) return false;

  auto listed = run_git(ctx, {"-C", root, "ls-files", "-s", "-z", "--", old_rel});
  if (!listed) return listed.error();
  if (!listed->success) return false;
  auto entry = single_entry(listed->out);
  if (!entry) return false;

  auto new_rel = fs::path_below(file, root);
  if (!new_rel) return false;
  if (!is_valid_utf8(*new_rel)) return Error(ErrorCode::kInvalidPath, "path is not valid UTF-8");

  // Hashing the raw bytes keeps filters out; a CRLF checkout therefore gets another id and goes on
  // to the byte comparison below.
  auto hashed = run_git(ctx, {"-C", root, "hash-object", "--no-filters", "--", *new_rel});
  if (!hashed) return hashed.error();
  auto unchanged_since_first = [&]() -> Result<bool> {
    auto again = read_stat();
    if (!again) return again.error();
    return again->size == first->size && again->mtime_ns == first->mtime_ns;
  };
  // The hash counts only if the file held still; if the file vanished meanwhile, that error wins
  // over a failed hash.
  auto second = unchanged_since_first();
  if (!second) return second.error();
  if (!second.value() || !hashed->success) return false;

  if (trim_space(hashed->out) != entry->oid) {
    // The working file may be the indexed text checked out with CRLF.
    if (first->size > kMaxMatchBytes) return false;
    // The size is asked first, so that a blob larger than the file is not loaded.
    auto sized = run_git(ctx, {"-C", root, "cat-file", "-s", entry->oid}, kObjectReadRun);
    if (!sized) return sized.error();
    std::string_view size_text = trim_space(sized->out);
    // Eighteen digits stay below 2^64, so stoull cannot throw.
    if (!sized->success || !is_decimal(size_text) || size_text.size() > 18) return false;
    uint64_t object_size = std::stoull(std::string(size_text));
    if (object_size > first->size) return false;
    auto blob = run_git(ctx, {"-C", root, "cat-file", "blob", entry->oid}, kObjectReadRun);
    if (!blob) return blob.error();
    if (!blob->success) return false;
    const std::string& content = blob->out;
    if (content.size() != object_size || content.find('\r') != std::string::npos ||
        content.find('\0') != std::string::npos)
      return false;
    // Each LF gains one CR: "one\ntwo\n" has 8 bytes and 2 LFs, so the file must have 10.
    auto line_feeds = static_cast<uint64_t>(std::count(content.begin(), content.end(), '\n'));
    if (first->size != object_size + line_feeds) return false;
    auto bytes = ctx.files.read_prefix(file, kMaxMatchBytes + 1);
    if (!bytes) return Error(ErrorCode::kFileReadFailed, bytes.error().detail());
    if (bytes->size() > kMaxMatchBytes || bytes->size() != first->size) return false;
    if (bytes.value() != with_crlf(content)) return false;
    // The bytes were read after the second stat, so that one does not vouch for them.
    auto third = unchanged_since_first();
    if (!third) return third.error();
    if (!third.value()) return false;
  }

  // Asked even when the ids are equal, and for the old path, whose index entry is being compared.
  auto attrs = run_git(ctx, {"-C", root, "check-attr", "-z", "--all", "--", old_rel});
  if (!attrs) return attrs.error();
  if (!attrs->success) return false;
  return attributes_keep_bytes(attrs->out, old_rel);
}

}  // namespace app_lib::git
