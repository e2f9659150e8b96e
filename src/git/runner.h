#pragma once

// Every git run of the host goes through `run_git`: the git tool found once
// on the absolute entries of PATH, a fixed and sanitised environment, a
// deadline, capped output, and the child's whole process group killed when it
// does not answer. The runner knows nothing about repositories: callers pass
// the complete argument list (as a rule starting with `-C` and a path).

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "git/system.h"

namespace app_lib::git {

using namespace std::chrono_literals;

struct EnvVar {
  std::string_view name;
  std::string_view value;
};

// git must never wait for a password or a credential prompt: a remote that
// wants one fails at once instead.
inline constexpr EnvVar kNetworkEnv[] = {
    {"GIT_TERMINAL_PROMPT", "0"},   {"GIT_ASKPASS", "false"},       {"SSH_ASKPASS", "false"},
    {"SSH_ASKPASS_REQUIRE", "never"}, {"GCM_INTERACTIVE", "never"},
};
inline constexpr EnvVar kObjectReadEnv[] = {{"GIT_NO_LAZY_FETCH", "1"}};

struct GitRunOptions {
  std::optional<std::chrono::milliseconds> deadline;
  std::optional<std::chrono::milliseconds> term_grace;
  std::span<const EnvVar> extra_env;
  bool keep_stderr = false;
  // A run the user asked for (fetch, merge): the repository's hooks and
  // monitors apply as configured. Every other run reads only, and gets the
  // overrides of kReadOnlyConfig and no system configuration, so that
  // opening a note in a crafted repository starts no program it names.
  bool user_action = false;
  // Blob comparisons: `--no-replace-objects` first and no lazy fetching.
  bool object_read = false;
};

inline constexpr GitRunOptions kDefaultRun{10s, std::nullopt, {}, false, false, false};
inline constexpr GitRunOptions kFetchRun{120s, 2s, kNetworkEnv, true, true, false};
// A fast-forward is local work, but a hook or a lazy fetch can stall it; the
// generous deadline keeps "Pulling…" from hanging for good.
inline constexpr GitRunOptions kMergeRun{300s, 2s, kNetworkEnv, true, true, false};
inline constexpr GitRunOptions kObjectReadRun{10s, std::nullopt, kObjectReadEnv, false, false, true};

// Standard output beyond this fails the run with `git_command_failed`
// (a whole-file diff of a huge file must not exhaust memory).
inline constexpr size_t kMaxGitOutputBytes = size_t{64} << 20;

// Variables that could point git at another repository, index or object
// store than the `-C` argument selects.
inline constexpr std::string_view kRedirectingEnv[] = {
    "GIT_DIR",           "GIT_WORK_TREE",        "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_IMPLICIT_WORK_TREE",
    "GIT_PREFIX",        "GIT_SUPER_PREFIX",
};

// Put before the subcommand of every read-only run. A repository's own
// configuration can name programs for a monitor, hooks, a pager, signature
// checks and external diffs; each is switched off here. Text conversion is
// switched off by `--no-textconv` on the diff runs, and filters by
// `filter_overrides` (diff.h) where a working file is read.
inline constexpr std::string_view kReadOnlyConfig[] = {
    "core.fsmonitor=false", "core.hooksPath=/dev/null", "log.showSignature=false",
    "core.pager=cat",       "diff.external=",
};

// Inherited variables a read-only run drops: they too can name a program.
inline constexpr std::string_view kReadOnlyDroppedEnv[] = {"GIT_EXTERNAL_DIFF", "GIT_PAGER", "PAGER"};

struct GitOutput {
  std::string out;   // all of standard output
  std::string err;   // standard error when kept, else empty
  bool exited = false;
  int code = -1;     // meaningful when `exited`
  bool success = false;
};

// Finds the git executable once: the first absolute entry of the search path
// that holds an executable "git". Relative and empty entries are skipped, so
// the working directory never supplies git. Thread-safe.
class GitProgram {
 public:
  explicit GitProgram(std::string search_path) : search_path_(std::move(search_path)) {}
  // The absolute path, or the OS text of "not found" ("No such file or
  // directory (os error 2)"). A miss is not remembered, so installing git
  // later works without a restart.
  Result<std::string> locate(GitFiles& files);

 private:
  std::mutex mu_;
  std::string search_path_;
  std::optional<std::string> found_;
};

// Everything a git worker needs; passed by reference to every `_sync` worker.
struct GitContext {
  ProcessRunner& processes;
  GitFiles& files;
  GitProgram& program;
  // Set in the child before anything else, as if inherited (tests isolate
  // HOME and git's global configuration this way). Empty in production.
  std::vector<std::pair<std::string, std::string>> base_env = {};
  std::chrono::milliseconds drain_wait = 2000ms;
  size_t output_limit = kMaxGitOutputBytes;
};

// "git did not answer within {whole seconds}s".
std::string timeout_message(std::chrono::milliseconds deadline);

// The complete argument list git receives for `args` under `options`
// (read-only guards and `--no-replace-objects` put in front).
std::vector<std::string> git_argv(const std::vector<std::string>& args, const GitRunOptions& options);

// Runs git. A non-zero exit is not an error: it is in GitOutput, and each
// caller decides what it means. Errors: `git_spawn_failed` ("Could not run
// git: {}", "Lost track of git: {}"), `git_timeout`, `git_command_failed`
// (output over the cap). Blocking worker threads only.
Result<GitOutput> run_git(GitContext& ctx, const std::vector<std::string>& args,
                             const GitRunOptions& options = kDefaultRun);

}  // namespace app_lib::git
