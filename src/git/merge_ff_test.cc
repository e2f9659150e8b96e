/*
 * Checks the pull steps at two levels: the classifiers on sample error texts, and the fetch and
 * merge on real repositories. The fixture links a bare remote with two clones, one acting as the
 * user's copy and the other as the source of new remote commits. Refusals are run against a single
 * repository one after another, so each case sets up its obstacle and removes it again. Besides
 * the error code, they check that the branch and the file's content stay as they were.
 */
#include "git/merge_ff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

TEST(GitPullClassify, FetchFailuresByTheirErrorText) {
  struct Case {
    const char* err;
    ErrorCode code;
  } cases[] = {
      {"fatal: could not read Username for 'https://example.com': terminal prompts disabled",
       ErrorCode::kPullAuthFailed},
      {"fatal: Could Not Read USERNAME for 'https://x'", ErrorCode::kPullAuthFailed},
      {"Host key verification failed.\nfatal: Could not read from remote repository.", ErrorCode::kPullAuthFailed},
      {"git@example.com: Permission denied (publickey).", ErrorCode::kPullAuthFailed},
      // Authentication patterns are tested first.
      {"fatal: unable to access 'https://x/': The requested URL returned error: 401", ErrorCode::kPullAuthFailed},
      {"ssh: Could not resolve hostname nowhere: Name or service not known", ErrorCode::kPullNetwork},
      {"fatal: unable to access 'https://nowhere/': Could not resolve host: nowhere", ErrorCode::kPullNetwork},
      {"ssh: connect to host x port 22: Connection refused", ErrorCode::kPullNetwork},
      {"fatal: 'origin' does not appear to be a git repository", ErrorCode::kPullFailed},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_fetch_failure(c.err).code(), c.code) << c.err;
  // The rows compare codes only, so the messages are checked apart. Empty error text matches no
  // pattern and yields the general failure.
  EXPECT_EQ(classify_fetch_failure("Could not resolve host: x").detail(), "the remote could not be reached");
  EXPECT_EQ(classify_fetch_failure("").detail(), "git could not fetch from the remote");
}

TEST(GitPullClassify, MergeFailuresByTheirErrorText) {
  struct Case {
    const char* err;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"error: Your local changes to the following files would be overwritten by merge:\n\ta.md\nAborting",
       ErrorCode::kPullLocalChanges, "the pull would overwrite local changes"},
      {"fatal: ref updates aborted by hook", ErrorCode::kPullHookFailed, "a repository hook stopped the update"},
      {"would be overwritten; aborted by hook", ErrorCode::kPullLocalChanges, "the pull would overwrite local changes"},
      {"aborted by the user", ErrorCode::kPullFailed, "git could not fast-forward the branch"},
  };
  // Compares whole errors, message included. The row holding both phrases fixes the precedence:
  // local changes win over a hook.
  for (const auto& c : cases) EXPECT_EQ(classify_merge_failure(c.err), Error(c.code, c.message)) << c.err;
}

// A bare remote, a clone that tracks it, and a second clone that pushes.
class GitPullTest : public ::testing::Test {
 protected:
  // The order is needed: the first commit must be pushed before the second clone is made, so that
  // the clone starts with a main branch it can pull and push. Pushing with -u gives the local
  // branch the upstream that resolve_pull_target requires.
  GitPullTest() : ctx(box.context()) {
    remote = box.dir + "/remote.git";
    std::filesystem::create_directories(remote);
    box.git(remote, {"init", "-q", "--bare", "-b", "main"});
    local = clone("local");
    GitSandbox::write(local + "/a.md", "one\n");
    box.commit_all(local, "first");
    box.git(local, {"push", "-q", "-u", "origin", "main"});
    other = clone("other");
  }
  std::string clone(const std::string& name) {
    box.git(box.dir, {"clone", "-q", remote, name});
    return box.dir + "/" + name;
  }
  // A new commit on the remote, made from the other clone.
  void remote_changes(const std::string& text) {
    // Catching up first keeps the later push a fast-forward, so the remote accepts it even if it
    // has moved on.
    box.git(other, {"pull", "-q", "--ff-only"});
    GitSandbox::write(other + "/a.md", text);
    box.commit_all(other, "remote change");
    box.git(other, {"push", "-q"});
  }
  std::string head() { return box.head(local); }

  // Declared before ctx because ctx is initialised from it.
  GitSandbox box;
  GitContext ctx;
  std::string remote, local, other;
};

TEST_F(GitPullTest, FetchThenFastForward) {
  remote_changes("one\ntwo\n");
  // The fetch alone leaves the local branch and a.md untouched; the merge below brings in the
  // second line.
  ASSERT_TRUE(fetch_upstream_sync(ctx, local, {local}).ok());
  auto merged = merge_ff_sync(ctx, local, {local});
  ASSERT_TRUE(merged.ok()) << merged.error().detail();
  EXPECT_EQ(head(), box.head(other));
  EXPECT_EQ(GitSandbox::read(local + "/a.md"), "one\ntwo\n");
}

TEST_F(GitPullTest, EachRefusalHasItsCodeAndChangesNothing) {
  // The remote needs a newer commit that changes a.md. Otherwise the merge would have nothing to
  // do and would succeed despite an edited file, a local commit or a hook.
  remote_changes("one\nremote\n");
  ASSERT_TRUE(fetch_upstream_sync(ctx, local, {local}).ok());
  const std::string start = head();

  // The functions capture the test's locals by reference and run inside the loop below. Each undo
  // must bring back main at its starting commit with a clean a.md, since the next row builds on
  // that state.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ErrorCode code;
    std::function<void()> undo;
  } cases[] = {
      {"detached head", [&] { box.git(local, {"checkout", "-q", "--detach"}); }, ErrorCode::kPullDetachedHead,
       [&] { box.git(local, {"checkout", "-q", "main"}); }},
      {"no upstream", [&] { box.git(local, {"checkout", "-q", "-b", "lonely"}); }, ErrorCode::kPullNoUpstream,
       [&] { box.git(local, {"checkout", "-q", "main"}); }},
      {"dirty file", [&] { GitSandbox::write(local + "/a.md", "one\nlocal edit\n"); }, ErrorCode::kPullLocalChanges,
       [&] { box.git(local, {"checkout", "-q", "--", "a.md"}); }},
      {"local commits",
       [&] {
         // The commit touches b.md, not a.md, so the refusal comes from the diverged history and
         // not from conflicting content.
         GitSandbox::write(local + "/b.md", "local\n");
         box.commit_all(local, "local commit");
       },
       ErrorCode::kPullDiverged, [&] { box.git(local, {"reset", "-q", "--hard", start}); }},
      {"hook", [&] { GitSandbox::script(local + "/.git/hooks/reference-transaction", "exit 1\n"); },
       ErrorCode::kPullHookFailed, [&] { std::filesystem::remove(local + "/.git/hooks/reference-transaction"); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Recorded after the obstacle is in place, because arranging may itself commit or edit. In the
    // dirty case the text that must survive is "one\nlocal edit\n".
    const std::string before = head();
    const std::string text = GitSandbox::read(local + "/a.md");
    auto merged = merge_ff_sync(ctx, local, {local});
    ASSERT_FALSE(merged.ok()) << c.name;
    EXPECT_EQ(merged.error().code(), c.code) << c.name << ": " << merged.error().detail();
    EXPECT_EQ(head(), before) << c.name;
    EXPECT_EQ(GitSandbox::read(local + "/a.md"), text) << c.name;
    // These two are found in resolve_pull_target, which both steps share, so the fetch must refuse
    // with the same code. The other obstacles concern only the merge.
    if (c.code == ErrorCode::kPullDetachedHead || c.code == ErrorCode::kPullNoUpstream) {
      auto fetched = fetch_upstream_sync(ctx, local, {local});
      ASSERT_FALSE(fetched.ok()) << c.name;
      EXPECT_EQ(fetched.error().code(), c.code) << c.name;
    }
    c.undo();
  }

  std::filesystem::create_directories(box.dir + "/plain");
  // The folder is passed as its own tracked root, so it gets through the path guard and the error
  // comes from the repository lookup.
  auto not_repo = merge_ff_sync(ctx, box.dir + "/plain", {box.dir + "/plain"});
  ASSERT_FALSE(not_repo.ok());
  EXPECT_EQ(not_repo.error(),
            Error(ErrorCode::kPullNotARepository, "the folder is not inside a git repository"));
}

TEST_F(GitPullTest, AnUnreachableRemoteIsAFetchFailure) {
  // The new address is a local path that does not exist. Git's message for it matches neither the
  // authentication nor the network patterns, so the general code is expected.
  box.git(local, {"remote", "set-url", "origin", box.dir + "/nowhere.git"});
  auto fetched = fetch_upstream_sync(ctx, local, {local});
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), Error(ErrorCode::kPullFailed, "git could not fetch from the remote"));
}

}  // namespace
}  // namespace app_lib::git
