/*
 * Binds the git commands to their workers and carries each outcome back to the caller. A handler
 * reads its arguments, hands a closure to answer_from_pool and returns; the closure later runs on
 * the blocking pool, where a Result becomes JSON through as_json or keeps its error. The closures
 * hold a reference to the one GitContext, so it has to stay alive while a queued call can still
 * run. Registration also sweeps stale scratch files before it adds the first command.
 */
#include "git/commands.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "git/diff.h"
#include "git/index.h"
#include "git/log.h"
#include "git/merge_ff.h"
#include "git/repo.h"

namespace app_lib::git {

namespace {

using json = nlohmann::ordered_json;

// An unset variable gives nullopt and one set to nothing gives an empty string; scratch_dir_for
// passes over both. Registration reads the process environment because there is no CommandCall yet
// whose env could be asked.
std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The conversion goes through nlohmann's to_json lookup, so a worker's own struct needs an
// overload that writes an ordered_json, as GitDiff has.
template <typename T>
Result<json> as_json(Result<T>&& r) {
  if (!r) return r.error();
  return json(r.value());
}

// A worker without a value answers JSON null on success; the template cannot serve it, as there is
// no value to convert.
Result<json> as_json(Result<void>&& r) {
  if (!r) return r.error();
  return json();
}

}  // namespace

// Failures arrive by two routes. An Error the worker returns is rejected in the first callback
// through error_record, while an exception reaches the second callback, which only builds the JSON
// to reject with.
void answer_from_pool(CommandCall& call, std::function<Result<json>()> work, TaskFailure failure) {
  run_on_pool(
      call,
      [work = std::move(work)](Env&, const Args&, const Reply& reply) {
        Result<json> result = work();
        if (result) reply.resolve_record(result.value());
        else reply.reject(error_record(result.error()));
      },
      [failure](const std::string& command, const std::string& what) -> json {
        std::string text = command + " task failed: " + what;
        if (failure == TaskFailure::kPlainMessage) return text;
        return error_record(Error(ErrorCode::kGitTaskFailed, text));
      });
}

void register_git_commands(Router& router, GitContext& ctx) {
  using T = ArgType;
  // Specs that several commands share. Each key must be spelled exactly as in the args call that
  // reads it in the handler.
  const ArgSpec repo_root{"repoRoot", T::kPath}, rel_path{"relPath", T::kPath}, roots{"roots", T::kPathList},
      folder_path{"folderPath", T::kPath};
  // Scratch copies a crash left behind hold old note versions.
  if (auto dir = scratch_dir_for(process_env("XDG_CACHE_HOME"), process_env("HOME"))) {
    // Wall-clock nanoseconds since the epoch, the scale on which the sweep compares each file's
    // mtime_ns. The sweep's count is dropped, and without a usable cache directory it is skipped;
    // registration goes on either way.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    sweep_scratch_dir(ctx.files, dir.value(),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }

  router.add({"git_repo_root", CommandMode::kAsync, {{"filePath", T::kPath}, roots}, [&ctx](CommandCall& call) {
    // Arguments are captured by value because the closure runs after this handler may have
    // returned; only ctx is captured by reference. The handlers below follow the same rule.
    answer_from_pool(call, [&ctx, path = call.args.string("filePath"), roots = call.args.strings("roots")]() {
      return as_json(resolve_repo_sync(ctx, path, roots));
    });
  }});
  router.add({"git_folder_repo_root", CommandMode::kAsync, {folder_path, roots}, [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, path = call.args.string("folderPath"), roots = call.args.strings("roots")]() {
      return as_json(resolve_folder_repo_sync(ctx, path, roots));
    });
  }});
  router.add({"git_file_log", CommandMode::kAsync, {repo_root, rel_path, roots}, [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, root = call.args.string("repoRoot"), rel = call.args.string("relPath"),
                            roots = call.args.strings("roots")]() {
      return as_json(log_sync(ctx, root, rel, roots));
    });
  }});
  // The sha is declared as a plain string; its length and hex digits are checked in
  // commit_diff_sync.
  router.add({"git_commit_diff", CommandMode::kAsync, {repo_root, rel_path, {"sha", T::kString}, roots},
              [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, root = call.args.string("repoRoot"), rel = call.args.string("relPath"),
                            sha = call.args.string("sha"), roots = call.args.strings("roots")]() {
      return as_json(commit_diff_sync(ctx, root, rel, sha, roots));
    });
  }});
  router.add({"git_range_diff", CommandMode::kAsync,
              {repo_root, {"olderPath", T::kPath}, {"olderSha", T::kString}, {"newerPath", T::kPath}, {"newerSha", T::kString}, roots},
              [&ctx](CommandCall& call) {
    const Args& a = call.args;
    // range_diff_sync takes these as neighbouring strings, older pair first. Swapped pairs would
    // still compile and would reverse the diff.
    answer_from_pool(call, [&ctx, root = a.string("repoRoot"), older = a.string("olderPath"), older_sha = a.string("olderSha"),
                            newer = a.string("newerPath"), newer_sha = a.string("newerSha"),
                            roots = a.strings("roots")]() {
      return as_json(range_diff_sync(ctx, root, older, older_sha, newer, newer_sha, roots));
    });
  }});
  router.add({"git_working_diff", CommandMode::kAsync, {repo_root, rel_path, roots}, [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, root = call.args.string("repoRoot"), rel = call.args.string("relPath"),
                            roots = call.args.strings("roots")]() {
      return as_json(working_diff_sync(ctx, root, rel, roots));
    });
  }});
  router.add({"git_working_diff_against", CommandMode::kAsync,
              {repo_root, {"olderPath", T::kPath}, {"olderSha", T::kString}, rel_path, roots},
              [&ctx](CommandCall& call) {
    // Resolved from the call's own environment before anything is queued, so a missing cache
    // directory is refused without using the pool. The sweep builds its path with the same
    // function, so equal variables lead both to the same directory.
    auto scratch = scratch_dir_for(call.env.get_env("XDG_CACHE_HOME"), call.env.get_env("HOME"));
    if (!scratch) {
      // The call is answered here, so the handler must return; queuing the work as well would
      // answer it twice.
      call.reply.reject(error_record(scratch.error()));
      return;
    }
    const Args& a = call.args;
    answer_from_pool(call, [&ctx, root = a.string("repoRoot"), older = a.string("olderPath"), older_sha = a.string("olderSha"),
                            rel = a.string("relPath"), roots = a.strings("roots"),
                            dir = scratch.value()]() {
      return as_json(working_diff_against_sync(ctx, root, older, older_sha, rel, roots, dir));
    });
  }});
  router.add({"git_index_version", CommandMode::kAsync, {repo_root}, [&ctx](CommandCall& call) {
    answer_from_pool(
        call,
        [&ctx, root = call.args.string("repoRoot")]() -> Result<json> {
              // This closure has no error branch, so a rejection can only come from a throw, and
              // kPlainMessage then sends bare text instead of an error record.
              return json(git_index_version_sync(ctx.files, root));
        },
        TaskFailure::kPlainMessage);
  }});
  router.add({"git_index_matches_file", CommandMode::kAsync,
              {{"oldPath", T::kPath}, {"newPath", T::kPath}, roots, {"lastModified", T::kNumber}},
              [&ctx](CommandCall& call) {
    const Args& a = call.args;
    answer_from_pool(call, [&ctx, old_path = a.string("oldPath"), new_path = a.string("newPath"), roots = a.strings("roots"),
                            modified = a.number("lastModified")]() {
      return as_json(git_index_matches_file_sync(ctx, old_path, new_path, roots, modified));
    });
  }});
  router.add({"git_fetch", CommandMode::kAsync, {folder_path, roots}, [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, path = call.args.string("folderPath"), roots = call.args.strings("roots")]() {
      return as_json(fetch_upstream_sync(ctx, path, roots));
    });
  }});
  router.add({"git_merge_ff", CommandMode::kAsync, {folder_path, roots}, [&ctx](CommandCall& call) {
    answer_from_pool(call, [&ctx, path = call.args.string("folderPath"), roots = call.args.strings("roots")]() {
      return as_json(merge_ff_sync(ctx, path, roots));
    });
  }});
}

}  // namespace app_lib::git
