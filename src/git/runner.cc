/*
 * Turns an argument list and a set of options into one git child process, and its outcome into a
 * GitOutput or an error. run_git locates the executable, takes the final arguments from git_argv,
 * assembles the environment and limits, and hands the request to the context's ProcessRunner. The
 * located path is the only state kept from one run to the next, and a mutex guards it.
 */
#include "git/runner.h"

#include <algorithm>
#include <cerrno>

#include "fs/path_rules.h"
#include "git/text.h"

namespace app_lib::git {

// The lock is held through the whole search, so threads arriving together search one after another
// and the later ones reuse the first hit. A remembered path is returned without checking the file
// again.
Result<std::string> GitProgram::locate(GitFiles& files) {
  std::lock_guard lock(mu_);
  if (found_) return *found_;
  for (std::string_view dir : split(search_path_, ':')) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = fs::join_path(dir, "git");
    if (files.is_executable_file(candidate)) {
      found_ = candidate;
      return candidate;
    }
  }
  return Error::from_errno(ENOENT);
}

std::string timeout_message(std::chrono::milliseconds deadline) {
  // The cast drops fractions: 1500 ms reads as "1s" and 999 ms as "0s".
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
  return "git did not answer within " + std::to_string(seconds) + "s";
}

std::vector<std::string> git_argv(const std::vector<std::string>& args, const GitRunOptions& options) {
  std::vector<std::string> argv;
  // Room for the longest case: two entries for each of the five settings, plus one for
  // --no-replace-objects.
  argv.reserve(args.size() + 2 * std::size(kReadOnlyConfig) + 1);
  if (options.object_read) argv.emplace_back("--no-replace-objects");
  if (!options.user_action) {
    for (auto setting : kReadOnlyConfig) argv.insert(argv.end(), {"-c", std::string(setting)});
  }
  // The caller's arguments come last because git accepts these global options only before the
  // subcommand.
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Result<GitOutput> run_git(GitContext& ctx, const std::vector<std::string>& args,
                             const GitRunOptions& options) {
  auto program = ctx.program.locate(ctx.files);
  if (!program) return Error(ErrorCode::kGitSpawnFailed, "Could not run git: " + program.error().detail());

  ProcessRequest request;
  request.program = program.value();
  request.args = git_argv(args, options);
  for (auto name : kRedirectingEnv) request.unset_env.emplace_back(name);
  if (!options.user_action)
    for (auto name : kReadOnlyDroppedEnv) request.unset_env.emplace_back(name);
  // unset_env deals with what the host process itself inherited. base_env is added explicitly, so
  // the same names must be filtered here or they would come back through set_env.
  for (const auto& [name, value] : ctx.base_env) {
    bool redirecting = std::find(std::begin(kRedirectingEnv), std::end(kRedirectingEnv), name) !=
                       std::end(kRedirectingEnv);
    if (!redirecting) request.set_env.emplace_back(name, value);
  }
  for (const auto& var : options.extra_env) request.set_env.emplace_back(var.name, var.value);
  // The system configuration is no repository's, but a read needs nothing
  // from it either, and it may name programs as well.
  if (!options.user_action) request.set_env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
  // Untranslated messages, so the pull's stderr matching works, and literal
  // pathspecs, so "*" and "?" in note names match only themselves.
  request.set_env.emplace_back("LC_ALL", "C");
  request.set_env.emplace_back("LANG", "C");
  request.set_env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  request.deadline = options.deadline;
  request.term_grace = options.term_grace;
  request.keep_stderr = options.keep_stderr;
  request.output_limit = ctx.output_limit;
  request.drain_wait = ctx.drain_wait;

  auto ran = ctx.processes.run(request);
  if (!ran) return Error(ErrorCode::kGitSpawnFailed, "Could not run git: " + ran.error().detail());
  // A reference, so that the captured output can be moved out below instead of copied.
  ProcessOutcome& outcome = ran.value();
  switch (outcome.status) {
    case ProcessOutcome::Status::kLostTrack:
      return Error(ErrorCode::kGitSpawnFailed, "Lost track of git: " + outcome.os_error);
    case ProcessOutcome::Status::kTimedOut:
      return Error(ErrorCode::kGitTimeout, timeout_message(options.deadline.value_or(0ms)));
    case ProcessOutcome::Status::kOverLimit:
      return Error(ErrorCode::kGitCommandFailed,
                       "git output is larger than " + std::to_string(ctx.output_limit >> 20) + " MiB");
    case ProcessOutcome::Status::kFinished:
      break;
  }
  GitOutput output;
  output.out = std::move(outcome.out);
  if (options.keep_stderr) output.err = std::move(outcome.err);
  output.exited = outcome.exited;
  output.code = outcome.code;
  // A wait status of zero means a normal exit with code 0; a non-zero code or death by a signal
  // makes it non-zero.
  output.success = outcome.wait_status == 0;
  return output;
}

}  // namespace app_lib::git
