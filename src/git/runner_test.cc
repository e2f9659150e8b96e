/*
 * Tests run_git at two levels. With a scripted runner and a fake file layer, the exact request is
 * compared and prepared outcomes are mapped to errors, without starting a process. With the
 * sandbox's POSIX runner, a missing git and a git that hangs are tried for real, including whether
 * its helper processes are gone afterwards.
 */
#include "git/runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <fstream>

#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

// Records the request and answers with a prepared outcome.
class ScriptedRunner : public ProcessRunner {
 public:
  // The request is stored before start_error is looked at, so a failed start is recorded too. The
  // outcome is copied out, which lets one prepared outcome serve several runs.
  Result<ProcessOutcome> run(const ProcessRequest& r) override {
    requests.push_back(r);
    if (start_error) return *start_error;
    return outcome;
  }
  std::vector<ProcessRequest> requests;
  ProcessOutcome outcome;
  std::optional<Error> start_error;
};

// run_git asks this layer only for is_executable_file; the other methods give inert answers to
// complete the interface.
class AlwaysGit : public GitFiles {
 public:
  Result<std::string> canonicalize(const std::string& p) override { return p; }
  Result<FileStat> stat(const std::string& p, bool) override { return Error::not_found("no", p); }
  Result<std::string> read_prefix(const std::string& p, size_t) override { return Error::not_found("no", p); }
  // A git in the working directory would be found too, were it searched.
  bool is_executable_file(const std::string& p) override { return p == "bin/git" || p == "/opt/git/bin/git"; }
  Result<void> make_private_dir(const std::string&) override { return Ok(); }
  Result<void> create_new_file(const std::string&, std::string_view) override { return Ok(); }
  Result<void> remove_file(const std::string&) override { return Ok(); }
  Result<std::vector<DirEntry>> list_dir(const std::string&) override { return std::vector<DirEntry>{}; }
  int process_id() override { return 1; }
};

// ctx refers to the three members above it, so it must stay declared after them. Of the search
// path, "bin", "relative" and the empty entry are skipped, /opt/git/bin matches, and /usr/bin is
// not reached. GIT_DIR is in the base environment to show that it gets filtered.
struct Fixture {
  ScriptedRunner runner;
  AlwaysGit files;
  GitProgram program{"bin:relative::/opt/git/bin:/usr/bin"};
  GitContext ctx{runner, files, program, {{"HOME", "/h"}, {"GIT_DIR", "/elsewhere/.git"}}};
};

TEST(GitRunner, BuildsTheCommandLineAndTheSanitisedEnvironment) {
  Fixture f;
  f.runner.outcome.exited = true;
  f.runner.outcome.code = 0;
  f.runner.outcome.wait_status = 0;
  f.runner.outcome.out = "out";
  f.runner.outcome.err = "err";
  auto ran = run_git(f.ctx, {"-C", "/r", "status"});
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(ran->success);
  EXPECT_EQ(ran->out, "out");
  EXPECT_EQ(ran->err, "");  // the default preset drops standard error

  // This refers to an element of the requests vector, which the next run may reallocate, so every
  // check on it comes before that run.
  const ProcessRequest& r = f.runner.requests.at(0);
  // Relative PATH entries are never searched.
  EXPECT_EQ(r.program, "/opt/git/bin/git");
  // A read-only run names no program the repository's configuration could
  // supply.
  EXPECT_EQ(r.args, (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                                              "log.showSignature=false", "-c", "core.pager=cat", "-c",
                                              "diff.external=", "-C", "/r", "status"}));
  // Eleven redirecting variables plus the three that a read-only run drops, of which PAGER is the
  // last.
  EXPECT_EQ(r.unset_env.size(), 14u);
  EXPECT_EQ(r.unset_env.back(), "PAGER");
  // GIT_DIR from the inherited environment is dropped, not passed on.
  EXPECT_EQ(r.set_env, (std::vector<std::pair<std::string, std::string>>{{"HOME", "/h"},
                                                                         {"GIT_CONFIG_NOSYSTEM", "1"},
                                                                         {"LC_ALL", "C"},
                                                                         {"LANG", "C"},
                                                                         {"GIT_LITERAL_PATHSPECS", "1"}}));
  EXPECT_EQ(r.deadline, std::chrono::milliseconds(10000));
  EXPECT_FALSE(r.term_grace);
  EXPECT_EQ(r.output_limit, kMaxGitOutputBytes);

  ASSERT_TRUE(run_git(f.ctx, {"-C", "/r", "cat-file", "-s", "abc"}, kObjectReadRun).ok());
  const ProcessRequest& o = f.runner.requests.at(1);
  EXPECT_EQ(o.args.front(), "--no-replace-objects");
  // HOME is at index 0 and GIT_DIR was filtered out, so the preset's own variable follows at index
  // 1.
  EXPECT_EQ(o.set_env.at(1), (std::pair<std::string, std::string>{"GIT_NO_LAZY_FETCH", "1"}));

  ASSERT_TRUE(run_git(f.ctx, {"-C", "/r", "fetch"}, kFetchRun).ok());
  const ProcessRequest& n = f.runner.requests.at(2);
  EXPECT_EQ(n.args.front(), "-C");  // a pull runs the repository's hooks as configured
  std::vector<std::string> names;
  for (const auto& [k, v] : n.set_env) names.push_back(k + "=" + v);
  // GIT_CONFIG_NOSYSTEM is absent: a user action keeps the system configuration, which may hold
  // settings the remote needs.
  EXPECT_EQ(names, (std::vector<std::string>{"HOME=/h", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=false",
                                             "SSH_ASKPASS=false", "SSH_ASKPASS_REQUIRE=never", "GCM_INTERACTIVE=never",
                                             "LC_ALL=C", "LANG=C", "GIT_LITERAL_PATHSPECS=1"}));
}

TEST(GitRunner, PresetsAndTimeoutTexts) {
  EXPECT_EQ(kDefaultRun.deadline, std::chrono::seconds(10));
  EXPECT_EQ(kObjectReadRun.deadline, std::chrono::seconds(10));
  EXPECT_EQ(kFetchRun.deadline, std::chrono::seconds(120));
  EXPECT_EQ(kFetchRun.term_grace, std::chrono::seconds(2));
  EXPECT_TRUE(kMergeRun.deadline.has_value());
  EXPECT_EQ(kMergeRun.term_grace, std::chrono::seconds(2));
  EXPECT_TRUE(kFetchRun.keep_stderr && kMergeRun.keep_stderr);
  EXPECT_EQ(timeout_message(std::chrono::seconds(10)), "git did not answer within 10s");
  EXPECT_EQ(timeout_message(std::chrono::seconds(120)), "git did not answer within 120s");
  // Whole seconds only, rounded down.
  EXPECT_EQ(timeout_message(std::chrono::milliseconds(1500)), "git did not answer within 1s");
}

TEST(GitRunner, MapsEveryOutcomeToItsError) {
  using S = ProcessOutcome::Status;
  struct Case {
    S status;
    std::optional<Error> start_error;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {S::kFinished, Error::from_errno(ENOENT), ErrorCode::kGitSpawnFailed,
       "Could not run git: No such file or directory (os error 2)"},
      {S::kLostTrack, std::nullopt, ErrorCode::kGitSpawnFailed, "Lost track of git: No child processes (os error 10)"},
      {S::kTimedOut, std::nullopt, ErrorCode::kGitTimeout, "git did not answer within 10s"},
      {S::kOverLimit, std::nullopt, ErrorCode::kGitCommandFailed, "git output is larger than 64 MiB"},
  };
  // A new fixture for each case keeps a start error from leaking into the next. When start_error
  // is set, the runner returns it and the status is not consulted. The os_error text is set every
  // time but shows up only in the message for kLostTrack.
  for (const auto& c : cases) {
    Fixture f;
    f.runner.outcome.status = c.status;
    f.runner.outcome.os_error = "No child processes (os error 10)";
    f.runner.start_error = c.start_error;
    auto ran = run_git(f.ctx, {"-C", "/r", "log"});
    ASSERT_FALSE(ran.ok()) << c.message;
    EXPECT_EQ(ran.error(), Error(c.code, c.message));
  }
  // A non-zero exit is an answer, not an error.
  Fixture f;
  f.runner.outcome.exited = true;
  f.runner.outcome.code = 128;
  // A wait status carries the exit code in its second byte, so 128 becomes 32768. That is
  // non-zero, hence success is false while code still reads 128.
  f.runner.outcome.wait_status = 128 << 8;
  auto ran = run_git(f.ctx, {"-C", "/r", "log"});
  ASSERT_TRUE(ran.ok());
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(ran->code, 128);
}

TEST(GitRunner, NoGitOnThePathCannotRun) {
  GitSandbox box;
  // The folder is never created, so the search finds nothing and run_git returns before starting a
  // process. This call must precede context(): it replaces the GitProgram object, and a context
  // made earlier would refer to the destroyed one.
  box.use_search_path(box.dir + "/empty-bin");
  GitContext ctx = box.context();
  auto ran = run_git(ctx, {"-C", box.dir, "status"});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().code(), ErrorCode::kGitSpawnFailed);
  EXPECT_EQ(ran.error().detail().rfind("Could not run git: ", 0), 0u) << ran.error().detail();
}

// Processes whose group is `pgid` and that are not zombies.
int live_members(int pgid) {
  int live = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Skips entries without a readable stat line, including a process that ended after the folder
    // was listed.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...; comm may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    // For "812 (my sh) S 1 800", the text after the last ")" is "S 1 800", which gives state S,
    // parent 1 and group 800.
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z') ++live;
  }
  if (proc) ::closedir(proc);
  return live;
}

TEST(GitRunner, AGitThatSleepsTimesOutAndLeavesNoProcessBehind) {
  GitSandbox box;
  // The sleeping git starts a helper of its own, as ssh or a hook would.
  GitSandbox::script(box.dir + "/bin/git", "echo $$ > " + box.dir + "/pid\nsleep 30 &\nsleep 30\n");
  box.use_search_path(box.dir + "/bin");
  GitContext ctx = box.context();
  GitRunOptions options = kDefaultRun;
  options.deadline = std::chrono::seconds(1);  // the 10 s default, shortened for the test

  auto started = std::chrono::steady_clock::now();
  auto ran = run_git(ctx, {"-C", box.dir, "log"}, options);
  auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error(), Error(ErrorCode::kGitTimeout, "git did not answer within 1s"));
  // The lower bound shows that the run waited for its deadline. The upper bound lies far below the
  // 30 s sleeps, so run_git cannot have waited for either of them to end by itself.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(5));
  int pgid = std::stoi(GitSandbox::read(box.dir + "/pid"));
  EXPECT_EQ(live_members(pgid), 0);
  // Signal 0 delivers nothing and only tests whether the pid exists. A zombie would still be
  // found, so -1 shows that the child has been waited for.
  EXPECT_EQ(::kill(pgid, 0), -1);  // reaped, not a zombie of ours
}

}  // namespace
}  // namespace app_lib::git
