/*
 * Checks what a caller receives from the git commands, using a Router built on fakes. The helper
 * call sends a whole message through the router, while run feeds a made-up worker straight to
 * answer_from_pool; both pump env.run_all before they read the recorded answer. The table test
 * takes its commands from the router itself, so it covers a new command without a case of its own.
 */
#include "git/commands.h"

#include <gtest/gtest.h>

#include "git/test_support.h"
#include "testing/fake_app.h"
#include "testing/fake_env.h"
#include "testing/git_system.h"

namespace app_lib::git {
namespace {

using app_lib::testing::Answer;
using app_lib::testing::FakeApp;
using app_lib::testing::FakeEnv;
using app_lib::testing::RecordingResponder;

class GitCommandsTest : public ::testing::Test {
 protected:
  // The token given here has to equal the one that call puts in its messages.
  GitCommandsTest() : router(env, app, "token") {
    register_git_commands(router, git.context);
  }
  Answer call(const std::string& command, nlohmann::json args) {
    auto r = std::make_shared<RecordingResponder>();
    router.handle_message({{"token", "token"}, {"cmd", command}, {"args", args.dump()}}, "main", r);
    env.run_all();
    // Exactly one answer is expected, which catches a handler that rejects a call and then queues
    // its work anyway.
    EXPECT_EQ(r->answers, 1) << command;
    return r->answer;
  }
  // A bare call for answer_from_pool.
  Answer run(std::function<Result<nlohmann::ordered_json>()> work, TaskFailure failure) {
    auto r = std::make_shared<RecordingResponder>();
    // The command name only supplies the front of the task-failure text; no handler of that name
    // runs.
    CommandCall c{env, app, Args("git_file_log", nlohmann::json::object()), "main", Reply(r)};
    answer_from_pool(c, std::move(work), failure);
    EXPECT_FALSE(r->answer.settled);  // nothing runs before the blocking pool does
    env.run_all();
    return r->answer;
  }

  // Declared before the router, so it is built first and destroyed last: the registered handlers
  // keep a reference to git.context.
  app_lib::testing::TestGitSystem git;
  FakeEnv env;
  FakeApp app;
  Router router;
};

TEST_F(GitCommandsTest, WorkersAnswerOrRejectWithTheRecord) {
  Answer ok = run([]() -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json({1, 2}); }, TaskFailure::kGitError);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, nlohmann::json({1, 2}));

  Answer refused = run([]() -> Result<nlohmann::ordered_json> { return Error(ErrorCode::kGitTimeout, "late"); },
                       TaskFailure::kGitError);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, nlohmann::json({{"error_type", "git_timeout"}, {"message", "late"}}));

  // A throw takes the task-failure route, unlike the returned Error above, so "boom" comes back
  // with the command name in front.
  auto panics = []() -> Result<nlohmann::ordered_json> { throw std::runtime_error("boom"); };
  Answer failed = run(panics, TaskFailure::kGitError);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, nlohmann::json({{"error_type", "git_task_failed"}, {"message", "git_file_log task failed: boom"}}));
  Answer plain = run(panics, TaskFailure::kPlainMessage);
  EXPECT_EQ(plain.value, "git_file_log task failed: boom");
}

TEST_F(GitCommandsTest, RegisteredCommandsReachTheirWorkers) {
  // An empty roots list is well-formed, so the refusal is an error record and not an argument
  // error.
  Answer no_roots = call("git_repo_root", {{"filePath", "/tmp/a.md"}, {"roots", nlohmann::json::array()}});
  EXPECT_FALSE(no_roots.ok);
  EXPECT_EQ(no_roots.value,
            nlohmann::json({{"error_type", "no_roots_configured"}, {"message", "no tracked folder roots were supplied"}}));

  // A repository that does not exist is no failure for this command: the call succeeds with null.
  Answer missing = call("git_index_version", {{"repoRoot", "/nonexistent/repo"}});
  EXPECT_TRUE(missing.ok);
  EXPECT_TRUE(missing.value.is_null());

  // FakeEnv has neither XDG_CACHE_HOME nor HOME: no cache directory.
  Answer no_cache = call("git_working_diff_against", {{"repoRoot", "/r"},
                                                      {"olderPath", "a.md"},
                                                      {"olderSha", "abcd"},
                                                      {"relPath", "b.md"},
                                                      {"roots", {"/r"}}});
  EXPECT_FALSE(no_cache.ok);
  EXPECT_EQ(no_cache.value["error_type"], "git_scratch_failed");
}

TEST(GitCommandTable, DeclaresAllElevenCommandsAndEachReachesItsWorker) {
  app_lib::testing::TestGitSystem git;
  FakeEnv env;
  FakeApp app;
  Router router(env, app, "token");
  register_git_commands(router, git.context);
  int git_commands = 0;
  for (const auto& name : router.names()) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(name.rfind("git_", 0), 0u) << name;
    ++git_commands;
    // Well-formed arguments, so the answer is the worker's, not a refusal.
    nlohmann::json args = nlohmann::json::object();
    // Placeholders follow each command's declared argument types. A new ArgType that does not take
    // text needs its own branch here, or it would be sent a string.
    for (const auto& arg : router.find(name)->args) {
      if (arg.type == ArgType::kStringList || arg.type == ArgType::kPathList) args[arg.key] = nlohmann::json::array();
      else if (arg.type == ArgType::kNumber) args[arg.key] = 0;
      else args[arg.key] = "/nonexistent";
    }
    auto r = std::make_shared<RecordingResponder>();
    router.handle_message({{"token", "token"}, {"cmd", name}, {"args", args.dump()}}, "main", r);
    env.run_all();
    ASSERT_TRUE(r->answer.settled) << name;
    // Error records from workers are acceptable here; only a string that begins with "invalid
    // args" shows that decoding failed. The is_string test comes first because get<std::string>
    // throws on an object.
    EXPECT_FALSE(r->answer.value.is_string() && r->answer.value.get<std::string>().rfind("invalid args", 0) == 0)
        << name << ": " << r->answer.value;
  }
  // Adding or removing a command means changing this number too.
  EXPECT_EQ(git_commands, 11);
}

}  // namespace
}  // namespace app_lib::git
