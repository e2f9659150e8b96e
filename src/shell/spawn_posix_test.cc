/*
 * Runs real shell commands through the process runner and checks what comes back for normal exits,
 * signals, failed starts, timeouts and capped output. Scripts that sleep for 30 seconds stand for
 * children that will not end by themselves, so a passing test shows that the runner ended the
 * call. Two tests pass facts out of the child through files in a sandbox directory.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "git/test_support.h"
#include "shell/spawn_posix.h"

namespace app_lib::shell {
namespace {

using git::testing::GitSandbox;
using namespace std::chrono_literals;

// The 20 s deadline is shorter than the 30 s sleeps, so a broken stop shows up as a wrong status
// and not as a hang.
ProcessRequest shell_request(const std::string& script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  r.args = {"-c", script};
  r.deadline = 20s;
  return r;
}

TEST(SpawnPosix, DrainsBothStreamsPastThePipeCapacity) {
  PosixProcessRunner runner;
  // A child blocks once a pipe is full, so this script finishes only if both streams are read
  // while it runs. The echo shows the environment too: the later FOO wins and HOME is gone, giving
  // last-unset.
  auto r = shell_request("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo \"$FOO-${HOME:-unset}\"");
  r.unset_env = {"HOME"};
  r.set_env = {{"FOO", "first"}, {"FOO", "last"}};
  auto ran = runner.run(r);
  ASSERT_TRUE(ran.ok()) << ran.error().detail();
  EXPECT_EQ(ran->status, ProcessOutcome::Status::kFinished);
  EXPECT_TRUE(ran->exited);
  EXPECT_EQ(ran->code, 0);
  EXPECT_EQ(ran->out.size(), 300000u + std::string("last-unset\n").size());
  EXPECT_EQ(ran->out.substr(300000), "last-unset\n");
  EXPECT_EQ(ran->err.size(), 200000u);

  r.keep_stderr = false;
  ran = runner.run(r);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->err, "");
}

TEST(SpawnPosix, ExitCodesSignalsAndStartFailures) {
  PosixProcessRunner runner;
  auto ran = runner.run(shell_request("exit 3"));
  ASSERT_TRUE(ran.ok());
  EXPECT_TRUE(ran->exited);
  EXPECT_EQ(ran->code, 3);
  // The raw wait status keeps the exit code in its second byte, so exit 3 arrives as 768.
  EXPECT_NE(ran->wait_status, 0);

  ran = runner.run(shell_request("kill -9 $$"));
  ASSERT_TRUE(ran.ok());
  EXPECT_FALSE(ran->exited);

  ProcessRequest missing;
  missing.program = "/nonexistent/git";
  auto failed = runner.run(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "No such file or directory (os error 2)");
}

TEST(SpawnPosix, AGrandchildHoldingThePipeCannotHoldTheAnswer) {
  GitSandbox box;
  PosixProcessRunner runner;
  // The background sleep inherits standard output, so end of file does not come when the shell
  // exits. The shell's pid is also the group id, and the file lets the test kill the leftover
  // sleep.
  auto r = shell_request("echo $$ > " + box.dir + "/pid; echo first; sleep 30 &");
  r.drain_wait = 200ms;
  r.deadline.reset();  // no deadline: only the drain wait bounds the call
  auto started = std::chrono::steady_clock::now();
  auto ran = runner.run(r);
  auto took = std::chrono::steady_clock::now() - started;
  ::killpg(std::stoi(GitSandbox::read(box.dir + "/pid")), SIGKILL);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->status, ProcessOutcome::Status::kFinished);
  EXPECT_EQ(ran->out, "first\n");
  EXPECT_LT(took, 10s);
}

TEST(SpawnPosix, ChildrenStartWithNoSignalBlocked) {
  // The runtime's pool threads block every signal, and a child inherits the
  // mask: a git started from there would ignore the timeout's SIGTERM.
  PosixProcessRunner runner;
  // The mask belongs to the calling thread, and run() spawns on that thread, so blocking here is
  // enough to set up the case.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  ProcessRequest r;
  r.program = "/bin/grep";
  r.args = {"SigBlk", "/proc/self/status"};
  auto ran = runner.run(r);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->out, "SigBlk:\t0000000000000000\n");
}

TEST(SpawnPosix, TimeoutSendsTermToTheGroupBeforeKill) {
  GitSandbox box;
  PosixProcessRunner runner;
  // The shell runs its trap only after the foreground sleep returns. The signal must therefore
  // reach the whole group: sent to the shell alone, it would leave the trap waiting beyond the 5 s
  // grace.
  auto r = shell_request("trap 'echo term > " + box.dir + "/got; exit 0' TERM; sleep 30");
  r.deadline = 300ms;
  r.term_grace = 5s;
  auto ran = runner.run(r);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->status, ProcessOutcome::Status::kTimedOut);
  EXPECT_EQ(GitSandbox::read(box.dir + "/got"), "term\n");
}

TEST(SpawnPosix, OutputOverTheCapEndsTheRun) {
  PosixProcessRunner runner;
  // The sleep keeps the child alive after its output, so kOverLimit shows that the cap ended the
  // run before the deadline did.
  auto r = shell_request("head -c 5000000 /dev/zero; sleep 30");
  r.output_limit = 1 << 20;
  auto ran = runner.run(r);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->status, ProcessOutcome::Status::kOverLimit);
  EXPECT_TRUE(ran->out.empty());

  // Standard error is only cut, never fatal.
  r = shell_request("head -c 3000000 /dev/zero >&2");
  r.output_limit = 1 << 20;
  ran = runner.run(r);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(ran->status, ProcessOutcome::Status::kFinished);
  EXPECT_EQ(ran->err.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace app_lib::shell
