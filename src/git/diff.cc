/*
 * Produces the diff of one file between two commits, or between a commit and the working file, by
 * running git and parsing what it prints. The public workers check roots, paths and commit ids
 * before they run git, build the command from diff_args and answer a GitDiff or an error. Where a
 * working file is read, filter_overrides has to run first, because its result goes onto the diff's
 * command line. Comparing a commit's path with a different working path needs a scratch file,
 * which ScratchFile removes at the end of the call and sweep_scratch_dir removes later if it was
 * left behind.
 */
#include "git/diff.h"

#include <atomic>
#include <chrono>

#include "core/log.h"
#include "fs/path_rules.h"
#include "git/text.h"

namespace app_lib::git {

namespace {

constexpr std::string_view kTarget = "app_lib::git";
// The largest signed 32-bit number as the context size, so a changed text comes out whole in one
// hunk instead of in excerpts.
constexpr std::string_view kUnlimited = "--unified=2147483647";
// scratch_name writes this prefix and suffix and sweep_scratch_dir matches them. After a change to
// either, leftovers under the old name are no longer swept.
constexpr std::string_view kScratchPrefix = "historical-";
constexpr std::string_view kScratchSuffix = ".tmp";
// Sixty seconds in nanoseconds. A younger file may still belong to a running diff, so the sweep
// leaves it.
constexpr int64_t kScratchMaxAgeNs = 60'000'000'000;

// Atomic because workers on several pool threads may build names at once; each gets its own number
// even if their clocks read the same.
std::atomic<uint64_t> scratch_counter{0};

Error bad_sha() { return Error(ErrorCode::kInvalidCommitSha, "not a valid commit id"); }
Error no_such_historical_path() {
  return Error(ErrorCode::kHistoricalPathNotFound,
                   "that file did not exist under the requested name at one of the selected versions");
}
Error uncommitted_failed() {
  return Error(ErrorCode::kGitCommandFailed, "could not read uncommitted changes");
}

// File contents need not be valid UTF-8, and nlohmann's json throws by default when it serializes
// such a string, so git's bytes pass through lossy_utf8 first. The other fields keep their
// defaults for the caller to fill.
GitDiff plain(std::string out) {
  GitDiff d;
  d.diff = lossy_utf8(out);
  return d;
}

// Builds git's name for a file's content at a commit, such as abcd:notes/a.md. The hex id comes
// first, so git cannot take the argument for an option.
std::string blob_spec(std::string_view commit, std::string_view path) {
  return std::string(commit) + ":" + std::string(path);
}

// `-C root -c diff.external= {subcommand} --no-ext-diff --no-textconv`, with
// `guard` (filter overrides) before the subcommand. A run that reads working
// files is pinned to the repository's own folder: a configured
// `core.worktree` could otherwise point the diff at files anywhere.
std::vector<std::string> diff_args(const std::string& root, const std::vector<std::string>& guard,
                                   std::string_view subcommand, bool reads_work_tree = false) {
  std::vector<std::string> args{"-C", root};
  if (reads_work_tree) args.push_back("--work-tree=" + root);
  // The -c pairs must precede the subcommand, since git reads them as configuration overrides only
  // there.
  args.insert(args.end(), guard.begin(), guard.end());
  // The empty diff.external and the two flags keep git from running diff or text conversion
  // programs named in configuration, which would also change the output's format.
  args.insert(args.end(), {"-c", "diff.external=", std::string(subcommand), "--no-ext-diff", "--no-textconv"});
  return args;
}

// cat-file -e answers by its exit status alone. A run that could not be made counts as a missing
// blob too, which only affects the choice of error message after another command has failed.
bool blob_exists(GitContext& ctx, const std::string& root, const std::string& commit, const std::string& path) {
  auto ran = run_git(ctx, {"-C", root, "cat-file", "-e", blob_spec(commit, path)});
  return ran && ran->success;
}

// Reading a working file runs the clean filter its attributes name, and the
// repository's own configuration defines that program. For each driver named
// for `paths`, the overrides empty its commands. A driver name that cannot be
// overridden on the command line stops the diff.
Result<std::vector<std::string>> filter_overrides(GitContext& ctx, const std::string& root,
                                                     const std::vector<std::string>& paths) {
  // The same work tree as the diff that follows, so the same attribute files.
  std::vector<std::string> args{"-C", root, "--work-tree=" + root, "check-attr", "-z", "filter", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto ran = run_git(ctx, args);
  if (!ran) return ran.error();
  if (!ran->success) return uncommitted_failed();
  std::vector<std::string> guard;
  std::vector<std::string_view> fields = split(ran->out, '\0');
  // With -z, check-attr prints path, attribute and value, each ended by a NUL. For "a.md",
  // "filter", "lfs" the loop reads one triple at i = 0 and stops at i = 3, so an empty piece after
  // the last NUL is ignored.
  for (size_t i = 0; i + 2 < fields.size(); i += 3) {
    std::string_view driver = fields[i + 2];
    // These values name no driver: the attribute is absent, switched off, or set without a value.
    if (driver == "unspecified" || driver == "unset" || driver == "set" || driver.empty()) continue;
    // git splits a -c argument at its first '=', so a driver name containing one would set some
    // other key and leave the real command in force.
    if (driver.find('=') != std::string_view::npos) return uncommitted_failed();
    std::string key = "filter." + std::string(driver);
    // For the driver lfs this adds filter.lfs.clean=, filter.lfs.smudge= and so on, each behind
    // its own -c. The required=false is needed because git fails on a required filter that has no
    // command.
    for (const char* item : {".clean=", ".smudge=", ".process=", ".required=false"})
      guard.insert(guard.end(), {"-c", key + item});
  }
  return guard;
}

// The previous commit's id when this commit left the file's bytes unchanged
// (a rename-only commit), else nothing.
std::optional<std::string> identical_previous_blob(GitContext& ctx, const std::string& root, const std::string& rel,
                                                   const std::string& commit, std::string_view diff,
                                                   const std::optional<PathEntry>& previous) {
  // A hunk already proves that the bytes differ, and without an earlier entry there is nothing to
  // compare, so neither case costs a git run.
  if (has_hunk(diff) || !previous) return std::nullopt;
  // One run resolves both blobs. Equal blob ids mean equal contents, so the files themselves are
  // not read.
  auto ran = run_git(ctx,
                     {"-C", root, "rev-parse", "--revs-only", "--end-of-options", blob_spec(commit, rel),
                      blob_spec(previous->sha, previous->path)},
                     kObjectReadRun);
  if (!ran || !ran->success) return std::nullopt;
  std::string_view out = ran->out;
  if (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  std::vector<std::string_view> lines = split(out, '\n');
  // Anything other than two lines means that a side did not resolve, and then no identity is
  // claimed.
  if (lines.size() != 2) return std::nullopt;
  // A full id has 40 hex digits with SHA-1 and 64 with SHA-256. Testing the first line's form is
  // enough, as the second must equal it.
  if ((lines[0].size() != 40 && lines[0].size() != 64) || !all_hex(lines[0]) || lines[0] != lines[1])
    return std::nullopt;
  return previous->sha;
}

// Expects the caller to have checked the repository against the roots already; paths and ids are
// checked here, including an old name that commit_diff_sync got from git.
Result<GitDiff> range_diff_checked(GitContext& ctx, const std::string& root, const std::string& older_path,
                                      const std::string& older_sha, const std::string& newer_path,
                                      const std::string& newer_sha) {
  if (auto ok = check_repo_relative_path(older_path); !ok) return ok.error();
  if (auto ok = check_repo_relative_path(newer_path); !ok) return ok.error();
  if (!is_valid_commit_id(older_sha) || !is_valid_commit_id(newer_sha)) return bad_sha();
  auto args = diff_args(root, {}, "diff");
  args.insert(args.end(), {std::string(kUnlimited), blob_spec(older_sha, older_path), blob_spec(newer_sha, newer_path)});
  auto ran = run_git(ctx, args);
  if (!ran) return ran.error();
  if (ran->success) return plain(std::move(ran->out));
  log::warn(kTarget, "[git] explicit commit range diff failed");
  // The failed diff does not tell why, so both blobs are probed: if both exist the read itself
  // failed, otherwise a path or commit was wrong.
  if (blob_exists(ctx, root, older_sha, older_path) && blob_exists(ctx, root, newer_sha, newer_path))
    return Error(ErrorCode::kGitCommandFailed, "could not read that commit range");
  return no_such_historical_path();
}

// For process 42 and the third name it builds, the result looks like
// historical-42-2-1700000000000000000.tmp, as the counter starts at 0. Clamping the time at zero
// keeps a clock set before 1970 from adding a minus sign.
std::string scratch_name(int pid) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return std::string(kScratchPrefix) + std::to_string(pid) + "-" + std::to_string(scratch_counter.fetch_add(1)) +
         "-" + std::to_string(ns) + std::string(kScratchSuffix);
}

// Deletes the scratch file however the command ends.
struct ScratchFile {
  GitFiles& files;
  std::string path;
  // A destructor cannot report a failed removal, so it is ignored; a later sweep can still take
  // the file.
  ~ScratchFile() { (void)files.remove_file(path); }
};

struct ShownCommit {
  std::vector<std::string> parents;
  std::string diff;
};

// `show --format=%P`: the parents' ids on the first line, a blank line, then
// the diff. A commit that did not change the file prints nothing at all.
ShownCommit split_shown(std::string out) {
  ShownCommit commit;
  size_t header_end = out.find('\n');
  if (header_end == std::string::npos) return commit;
  // A root commit has an empty first line and leaves parents empty, while a merge lists several.
  // Only a commit with exactly one parent gets the rename and previous-version lookups.
  for (auto word : split(std::string_view(out).substr(0, header_end), ' '))
    if (!word.empty()) commit.parents.emplace_back(word);
  size_t body = header_end + 1;
  // Skips just the one separating newline, so the diff starts at its own first line.
  if (body < out.size() && out[body] == '\n') ++body;
  commit.diff = out.substr(body);
  return commit;
}

std::vector<std::string> show_args(const std::string& root, const std::string& sha, const std::string& rel) {
  auto args = diff_args(root, {}, "show");
  // --no-show-signature keeps signature text from coming before the parents' line, which
  // split_shown expects first. The path follows "--", so it cannot be read as an option or a
  // revision.
  args.insert(args.end(), {"--no-show-signature", "--format=%P", "--full-index", std::string(kUnlimited), sha, "--", rel});
  return args;
}

// Whether the file is new in this diff (limited to the file's own path, a
// rename shows as an addition).
bool appears_in_diff(std::string_view diff) {
  // Only the text before the first hunk is searched, so a note that contains the words "new file
  // mode" does not match. Without a hunk, npos makes substr take the whole diff, which covers a
  // new empty file.
  size_t hunk = diff.find("\n@@ ");
  std::string_view header = diff.substr(0, hunk);
  return header.find("\nnew file mode ") != std::string_view::npos;
}

// The name `rel` had in `parent` when `commit` renamed it, as git's log
// follows it; nothing when the file was created here.
Result<std::optional<std::string>> rename_source(GitContext& ctx, const std::string& root,
                                                    const std::string& parent, const std::string& commit,
                                                    const std::string& rel) {
  // No path limit is given, because git can pair a rename only when it sees both the old and the
  // new name. -M turns on the detection and the filter drops every other kind of change.
  auto ran = run_git(ctx, {"-C", root, "diff-tree", "-r", "-z", "-M", "--raw", "--no-abbrev", "--diff-filter=R",
                           parent, commit});
  if (!ran) return ran.error();
  // A failed run counts as no rename found; commit_diff_sync then keeps the diff it already has.
  if (!ran->success) return std::optional<std::string>();
  std::vector<std::string_view> pieces = split(ran->out, '\0');
  // A rename takes three pieces: the raw line starting with ':', the old path and the new path.
  // When the new path equals rel, the old one is the answer.
  for (size_t i = 0; i + 2 < pieces.size(); i += 3) {
    std::string_view line = pieces[i];
    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    // A first piece without ':' means the triples have ended or are out of step, and reading on
    // would take paths for headers.
    if (line.empty() || line.front() != ':') break;
    if (pieces[i + 2] == rel) return std::optional<std::string>(lossy_utf8(pieces[i + 1]));
  }
  return std::optional<std::string>();
}

// The newest commit at or before `from` that changed `path`.
Result<std::optional<PathEntry>> last_change(GitContext& ctx, const std::string& root, const std::string& from,
                                                const std::string& path) {
  auto ran = run_git(ctx, {"-C", root, "log", "--no-show-signature", "-n", "1", "--format=%H", from, "--", path});
  if (!ran) return ran.error();
  std::string id(trim_space(ran->out));
  // Empty output means no commit in that history touched the path. Checking for hex keeps stray
  // text from being passed on as a commit id.
  if (!ran->success || id.empty() || !all_hex(id)) return std::optional<PathEntry>();
  return std::optional<PathEntry>(PathEntry{std::move(id), path});
}

}  // namespace

// as_json reaches this when it converts a GitDiff, so these keys are the ones the command's caller
// reads.
void to_json(nlohmann::ordered_json& out, const GitDiff& d) {
  out["diff"] = d.diff;
  out["empty_blob"] = d.empty_blob;
  out["same_bytes_as_previous"] = d.same_bytes_as_previous;
  out["previous_sha"] = d.previous_sha;
}

// Four digits is git's shortest abbreviation and 64 the length of a SHA-256 id. So abcd passes,
// while HEAD, a branch name with other letters or anything starting with a dash is refused before
// it reaches a command line.
bool is_valid_commit_id(std::string_view sha) { return sha.size() >= 4 && sha.size() <= 64 && all_hex(sha); }

// A hunk header stands at the start of a line. Content lines in a diff carry a space, plus or
// minus in front, so a note line that itself begins with "@@ " is not mistaken for one.
bool has_hunk(std::string_view diff) {
  return diff.substr(0, 3) == "@@ " || diff.find("\n@@ ") != std::string_view::npos;
}

// A renamed file is diffed against its old name, in place of the full addition that show prints; a
// created or plainly changed file keeps show's own diff. Merges and root commits skip both history
// lookups.
Result<GitDiff> commit_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                    const std::string& sha, const Roots& roots) {
  if (auto ok = ensure_repository_in_roots(ctx.files, repo_root, roots); !ok) return ok.error();
  if (auto ok = check_repo_relative_path(rel); !ok) return ok.error();
  if (!is_valid_commit_id(sha)) return bad_sha();

  // One run answers the parents (the header line) and the commit's change of
  // the file. The file's previous change is looked up only where the answer
  // depends on it: when the file appears in this commit (a rename?) and when
  // the diff has no hunk (the same bytes as before?). Walking the history
  // for every diff cost more than the diff itself.
  auto shown = run_git(ctx, show_args(repo_root, sha, rel));
  if (!shown) return shown.error();
  if (!shown->success) {
    log::warn(kTarget, "[git] show failed for a commit diff");
    return Error(ErrorCode::kGitCommandFailed, "could not read that commit's diff");
  }
  ShownCommit commit = split_shown(std::move(shown->out));

  // Starts as a success without an entry, so the cases that need no lookup pass the error check
  // below and simply report no previous version.
  Result<std::optional<PathEntry>> previous = std::optional<PathEntry>();
  GitDiff result;
  bool renamed = false;
  if (commit.parents.size() == 1 && appears_in_diff(commit.diff)) {
    auto source = rename_source(ctx, repo_root, commit.parents[0], sha, rel);
    if (!source) return source.error();
    if (source.value()) {
      renamed = true;
      auto ranged = range_diff_checked(ctx, repo_root, *source.value(), commit.parents[0], rel, sha);
      if (!ranged) return ranged.error();
      result = std::move(ranged.value());
      // A pure rename leaves no hunk. The search starts at the parent and uses the old name, the
      // one the file had there.
      if (!has_hunk(result.diff)) previous = last_change(ctx, repo_root, commit.parents[0], *source.value());
    } else {
      // Created here: whatever came before under this name was deleted, so
      // no earlier version holds the same bytes.
      result = plain(std::move(commit.diff));
    }
  } else {
    result = plain(std::move(commit.diff));
    // An empty diff means the commit did not touch the file. One with text but no hunk, such as a
    // mode change, may leave the bytes as they were, so the earlier version is looked up.
    if (commit.parents.size() == 1 && !result.diff.empty() && !has_hunk(result.diff))
      previous = last_change(ctx, repo_root, commit.parents[0], rel);
  }
  if (!previous) return previous.error();
  // Filled in only beside show's own diff, whose --full-index ids are unshortened and can be
  // compared with this one; a rename's diff is made without that flag.
  if (!renamed && !has_hunk(result.diff)) result.empty_blob = empty_blob_id(ctx, repo_root);
  result.previous_sha = identical_previous_blob(ctx, repo_root, rel, sha, result.diff, previous.value());
  result.same_bytes_as_previous = result.previous_sha.has_value();
  return result;
}

Result<GitDiff> range_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& older_path,
                                   const std::string& older_sha, const std::string& newer_path,
                                   const std::string& newer_sha, const Roots& roots) {
  if (auto ok = ensure_repository_in_roots(ctx.files, repo_root, roots); !ok) return ok.error();
  return range_diff_checked(ctx, repo_root, older_path, older_sha, newer_path, newer_sha);
}

Result<GitDiff> working_diff_sync(GitContext& ctx, const std::string& repo_root, const std::string& rel,
                                     const Roots& roots) {
  // Called for its checks alone; the joined path is not used, as git gets the root and rel
  // separately.
  if (auto ok = join_repo_relative_path(ctx.files, repo_root, rel, roots); !ok) return ok.error();
  auto head = run_git(ctx, {"-C", repo_root, "rev-parse", "--verify", "--quiet", "HEAD"});
  if (!head) return head.error();
  // HEAD does not resolve in a repository without commits. There is nothing to compare with, so
  // the answer is an empty diff and not an error.
  if (!head->success) return GitDiff{};
  auto guard = filter_overrides(ctx, repo_root, {rel});
  if (!guard) return guard.error();
  auto args = diff_args(repo_root, guard.value(), "diff", true);
  // Comparing with HEAD shows staged and unstaged changes together.
  args.insert(args.end(), {"HEAD", std::string(kUnlimited), "--", rel});
  auto ran = run_git(ctx, args);
  if (!ran) return ran.error();
  if (ran->success) return plain(std::move(ran->out));
  log::warn(kTarget, "[git] diff HEAD failed");
  return uncommitted_failed();
}

Result<GitDiff> working_diff_against_sync(GitContext& ctx, const std::string& repo_root,
                                             const std::string& older_path, const std::string& older_sha,
                                             const std::string& rel, const Roots& roots,
                                             const std::string& scratch_dir) {
  if (auto ok = check_repo_relative_path(older_path); !ok) return ok.error();
  if (!is_valid_commit_id(older_sha)) return bad_sha();
  if (auto ok = join_repo_relative_path(ctx.files, repo_root, rel, roots); !ok) return ok.error();

  // With the same name on both sides git can compare the commit with the working tree directly,
  // and no scratch file is needed.
  if (older_path == rel) {
    auto guard = filter_overrides(ctx, repo_root, {rel});
    if (!guard) return guard.error();
    auto args = diff_args(repo_root, guard.value(), "diff", true);
    args.insert(args.end(), {older_sha, std::string(kUnlimited), "--", rel});
    auto ran = run_git(ctx, args);
    if (!ran) return ran.error();
    if (ran->success) return plain(std::move(ran->out));
    log::warn(kTarget, "[git] direct historical working-tree diff failed");
    return uncommitted_failed();
  }

  // git cannot compare a commit's path with another working-tree path, so
  // the old blob goes through a scratch file.
  auto args = diff_args(repo_root, {}, "show");
  args.push_back(blob_spec(older_sha, older_path));
  auto blob = run_git(ctx, args);
  if (!blob) return blob.error();
  if (!blob->success) {
    log::warn(kTarget, "[git] historical blob read for working diff failed");
    if (blob_exists(ctx, repo_root, older_sha, older_path))
      return Error(ErrorCode::kGitCommandFailed, "could not read that commit's file");
    return no_such_historical_path();
  }
  auto scratch_failed = [](const Error& e) {
    return Error(ErrorCode::kGitScratchFailed, "could not prepare historical diff: " + e.detail());
  };
  if (auto made = ctx.files.make_private_dir(scratch_dir); !made) return scratch_failed(made.error());
  std::string name = scratch_name(ctx.files.process_id());
  std::string scratch_path = fs::join_path(scratch_dir, name);
  // The blob is written exactly as git printed it. Passing it through lossy_utf8 could show
  // changes the file never had.
  if (auto written = ctx.files.create_new_file(scratch_path, blob->out); !written)
    return scratch_failed(written.error());
  // Set up only once the file has been created, so a failed creation deletes nothing; every return
  // from here on removes the file, after git has finished reading it.
  ScratchFile cleanup{ctx.files, scratch_path};
  if (!is_valid_utf8(scratch_path))
    return Error(ErrorCode::kInvalidPath, "temporary path is not valid UTF-8");

  std::string working = fs::join_path(repo_root, rel);
  // When the working file is gone, git compares with /dev/null and shows the whole old version as
  // removed.
  std::string new_side = "/dev/null";
  if (ctx.files.stat(working, true)) {
    if (!is_valid_utf8(working)) return Error(ErrorCode::kInvalidPath, "path is not valid UTF-8");
    new_side = working;
  }
  // Attributes of the scratch file are looked up by its name as well.
  auto guard = filter_overrides(ctx, repo_root, {rel, name});
  if (!guard) return guard.error();
  auto diff = diff_args(repo_root, guard.value(), "diff");
  // --no-index compares two named files and not the repository's tree, so diff_args is called
  // without the work-tree flag here.
  diff.insert(diff.end(), {"--no-index", std::string(kUnlimited), "--", scratch_path, new_side});
  auto ran = run_git(ctx, diff);
  if (!ran) return ran.error();
  // With --no-index, exit code 0 means equal, 1 means different, and higher codes are errors.
  // Testing for success alone would reject each real difference.
  if (ran->exited && (ran->code == 0 || ran->code == 1)) return plain(std::move(ran->out));
  log::warn(kTarget, "[git] explicit working-tree diff failed");
  return uncommitted_failed();
}

Result<std::string> scratch_dir_for(const std::optional<std::string>& xdg_cache_home,
                                       const std::optional<std::string>& home) {
  std::string base;
  // A relative or empty XDG_CACHE_HOME is passed over, as the XDG convention asks, and HOME is
  // tried next: HOME=/home/u gives the base /home/u/.cache.
  if (xdg_cache_home && !xdg_cache_home->empty() && xdg_cache_home->front() == '/') base = *xdg_cache_home;
  else if (home && !home->empty() && home->front() == '/') base = fs::join_path(*home, ".cache");
  else
    return Error(ErrorCode::kGitScratchFailed,
                     "could not resolve git diff cache directory: no home directory is set");
  return fs::join_path(fs::join_path(base, "com.pellimar.desktop"), "git-diff-scratch");
}

int sweep_scratch_dir(GitFiles& files, const std::string& scratch_dir, int64_t now_wall_ns) {
  auto entries = files.list_dir(scratch_dir);
  // The directory may not exist before the first scratch diff, so a failed listing just means
  // nothing was removed.
  if (!entries) return 0;
  int removed = 0;
  for (const auto& entry : entries.value()) {
    const std::string& n = entry.name;
    // The prefix has 11 characters and the suffix 4, so names of up to 15 are skipped. That
    // demands something between the two and keeps the subtraction below from wrapping around.
    if (entry.type != FileStat::Type::kRegular || n.size() <= kScratchPrefix.size() + kScratchSuffix.size() ||
        n.compare(0, kScratchPrefix.size(), kScratchPrefix) != 0 ||
        n.compare(n.size() - kScratchSuffix.size(), kScratchSuffix.size(), kScratchSuffix) != 0)
      continue;
    std::string path = fs::join_path(scratch_dir, n);
    auto st = files.stat(path, false);
    // A file aged 59 seconds stays and one aged 60 goes. A modification time in the future gives a
    // negative age, so that file stays too.
    if (!st || now_wall_ns - st->mtime_ns < kScratchMaxAgeNs) continue;
    if (files.remove_file(path)) ++removed;
  }
  return removed;
}

}  // namespace app_lib::git
