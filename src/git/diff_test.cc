/*
 * Runs the git diff functions against real repositories in a sandbox and checks the unified text,
 * the extra commit fields and the error codes. Most tests share a fixture holding a repository:
 * they write files, commit, keep the returned ids, then ask for a commit, range or working diff by
 * id and path. History builds up within a test, so the order of writes, renames and commits
 * decides each expected answer. The last test uses no repository and covers choosing the scratch
 * directory and sweeping old files from it.
 */
#include "git/diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

class GitDiffTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so `box` has to stay declared before `ctx`,
  // which is built from it.
  GitDiffTest() : ctx(box.context()) {
    repo = box.init("notes");
    // Only the path is set here. The directory is left for the diff call to create, which lets a
    // test check the mode it was created with.
    scratch = box.dir + "/cache/com.pellimar.desktop/git-diff-scratch";
  }
  // Returns the id of the commit just made, read back from HEAD, so a test can name it after later
  // commits have moved HEAD on.
  std::string commit(const std::string& message) {
    box.commit_all(repo, message);
    return box.head(repo);
  }
  GitSandbox box;
  GitContext ctx;
  std::string repo;
  std::string scratch;
};

TEST_F(GitDiffTest, CommitDiffsOfRootChangeAndRenameOnlyCommits) {
  GitSandbox::write(repo + "/a.md", "one\ntwo\n");
  std::string root = commit("create");
  GitSandbox::write(repo + "/a.md", "one\ntwo\nthree\n");
  std::string change = commit("change");
  box.git(repo, {"mv", "a.md", "b.md"});
  std::string rename = commit("rename");

  auto first = commit_diff_sync(ctx, repo, "a.md", root, {repo});
  ASSERT_TRUE(first.ok()) << first.error().detail();
  // A root commit has no older side, hence `-0,0`, and both lines of the file arrive as additions,
  // `+1,2`.
  EXPECT_NE(first->diff.find("@@ -0,0 +1,2 @@\n+one\n+two\n"), std::string::npos) << first->diff;
  EXPECT_FALSE(first->same_bytes_as_previous);
  EXPECT_FALSE(first->previous_sha);
  EXPECT_FALSE(first->empty_blob);

  // Unlimited context: the hunk holds the whole newer text.
  auto changed = commit_diff_sync(ctx, repo, "a.md", change, {repo});
  ASSERT_TRUE(changed.ok());
  // Two old lines become three: `one` and `two` are context and only `three` is added.
  EXPECT_NE(changed->diff.find("@@ -1,2 +1,3 @@\n one\n two\n+three\n"), std::string::npos) << changed->diff;
  EXPECT_NE(changed->diff.find("index "), std::string::npos);

  auto renamed = commit_diff_sync(ctx, repo, "b.md", rename, {repo});
  ASSERT_TRUE(renamed.ok()) << renamed.error().detail();
  EXPECT_FALSE(has_hunk(renamed->diff)) << renamed->diff;
  EXPECT_TRUE(renamed->same_bytes_as_previous);
  // The rename commit altered no bytes, so the previous commit is the last one that changed the
  // text, under the old name `a.md`.
  EXPECT_EQ(renamed->previous_sha, change);
  // ordered_json compares members in order, so this pins the key order as well as the values, and
  // that an absent `empty_blob` is written as null.
  EXPECT_EQ(nlohmann::ordered_json(*renamed), nlohmann::ordered_json({{"diff", renamed->diff},
                                                                      {"empty_blob", nullptr},
                                                                      {"same_bytes_as_previous", true},
                                                                      {"previous_sha", change}}));
}

// The previous change is looked up only where the answer needs it; these
// pin that the answer is what a full walk of the file's history gives.
TEST_F(GitDiffTest, CommitDiffsInALongerHistoryMatchGitsOwnDiff) {
  GitSandbox::write(repo + "/a.md", "one\n");
  std::string create = commit("create");
  GitSandbox::write(repo + "/a.md", "one\ntwo\n");
  std::string change = commit("change");
  // Puts a commit that leaves `a.md` alone between its last change and the rename, so the rename's
  // parent and the file's previous change are different commits.
  GitSandbox::write(repo + "/other.md", "x\n");
  std::string unrelated = commit("unrelated");
  box.git(repo, {"mv", "a.md", "b.md"});
  std::string rename = commit("rename only, two commits after the last change");
  box.git(repo, {"mv", "b.md", "c.md"});
  GitSandbox::write(repo + "/c.md", "one\ntwo\nthree\n");
  std::string rename_edit = commit("rename and edit");
  box.git(repo, {"rm", "-q", "c.md"});
  std::string removed = commit("remove");
  // The same bytes as before the deletion. The case below still expects no previous commit,
  // because the commit before this one has no such file.
  GitSandbox::write(repo + "/c.md", "one\ntwo\nthree\n");
  std::string again = commit("the same text again under the same name");

  // `same_as_git_show` is false for the two renames: `git show` limited to the new path sees only
  // an added file, while the function pairs it with the old name. `previous` is set only where the
  // bytes are unchanged.
  struct Case {
    std::string name, path, sha;
    bool same_as_git_show;
    std::optional<std::string> previous;
  } cases[] = {
      {"root", "a.md", create, true, std::nullopt},
      {"change", "a.md", change, true, std::nullopt},
      {"not touching the file", "a.md", unrelated, true, std::nullopt},
      {"rename only", "b.md", rename, false, change},
      {"rename with an edit", "c.md", rename_edit, false, std::nullopt},
      {"deletion", "c.md", removed, true, std::nullopt},
      {"recreated", "c.md", again, true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto diff = commit_diff_sync(ctx, repo, c.path, c.sha, {repo});
    ASSERT_TRUE(diff.ok()) << c.name << ": " << diff.error().detail();
    if (c.same_as_git_show) {
      EXPECT_EQ(diff->diff, box.git(repo, {"show", "--format=", "--full-index", "--unified=2147483647", c.sha, "--",
                                           c.path}))
          << c.name;
    }
    EXPECT_EQ(diff->previous_sha, c.previous) << c.name;
    // The flag and the id go together: either both are set or neither is.
    EXPECT_EQ(diff->same_bytes_as_previous, c.previous.has_value()) << c.name;
  }
  auto edited = commit_diff_sync(ctx, repo, "c.md", rename_edit, {repo});
  // The old name appears on the `---` side, so an edit made along with a rename shows one added
  // line instead of a whole new file.
  EXPECT_NE(edited->diff.find("--- a/b.md\n+++ b/c.md\n@@ -1,2 +1,3 @@\n one\n two\n+three\n"), std::string::npos)
      << edited->diff;
  EXPECT_FALSE(edited->empty_blob);
  auto untouched = commit_diff_sync(ctx, repo, "a.md", unrelated, {repo});
  EXPECT_EQ(untouched->diff, "");
  // `a.md` holds two lines at this commit, so a set `empty_blob` does not mean the file is empty.
  // It accompanies a diff without a hunk whose bytes were not matched to a previous commit.
  EXPECT_EQ(untouched->empty_blob, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST_F(GitDiffTest, ACommitThatCreatesAnEmptyFileNamesTheEmptyBlob) {
  GitSandbox::write(repo + "/keep.md", "k\n");
  commit("base");
  GitSandbox::write(repo + "/empty.md", "");
  std::string created = commit("empty");
  auto diff = commit_diff_sync(ctx, repo, "empty.md", created, {repo});
  ASSERT_TRUE(diff.ok());
  EXPECT_FALSE(has_hunk(diff->diff));
  EXPECT_EQ(diff->empty_blob, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  // The index line carries the full new blob id, so it can be compared directly with `empty_blob`.
  EXPECT_NE(diff->diff.find("..e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"), std::string::npos) << diff->diff;
}

TEST_F(GitDiffTest, CommitIdsAndHistoricalNamesAreChecked) {
  GitSandbox::write(repo + "/a.md", "one\n");
  std::string sha = commit("create");
  // Each entry breaks the rule of 4 to 64 hexadecimal characters: `abc` is hexadecimal but one
  // short, 65 is one too long, `HEAD` has the length but `H` is no hex digit, and `-n1` would look
  // like an option to git.
  for (const std::string& bad : std::vector<std::string>{"xyz", "abc", std::string(65, 'a'), "-n1", "HEAD"}) {
    auto r = commit_diff_sync(ctx, repo, "a.md", bad, {repo});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), Error(ErrorCode::kInvalidCommitSha, "not a valid commit id")) << bad;
  }
  auto missing = range_diff_sync(ctx, repo, "never.md", sha, "a.md", sha, {repo});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ErrorCode::kHistoricalPathNotFound);
  // The same valid request, but with an allowed root that does not contain the repository.
  auto outside = range_diff_sync(ctx, repo, "a.md", sha, "a.md", sha, {box.dir + "/home"});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().code(), ErrorCode::kPathEscapesAllowedRoots);
  // Seven characters are enough for an id, and equal sides succeed with an empty diff.
  auto same = range_diff_sync(ctx, repo, "a.md", sha, "a.md", sha.substr(0, 7), {repo});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->diff, "");
}

TEST_F(GitDiffTest, WorkingDiffs) {
  // Without a first commit there is no HEAD to compare with, and the answer is an empty success,
  // not an error.
  auto before_first_commit = working_diff_sync(ctx, repo, "a.md", {repo});
  ASSERT_TRUE(before_first_commit.ok());
  EXPECT_EQ(before_first_commit->diff, "");

  GitSandbox::write(repo + "/a.md", "one\n");
  std::string sha = commit("create");
  GitSandbox::write(repo + "/a.md", "one\nmore\n");
  auto working = working_diff_sync(ctx, repo, "a.md", {repo});
  ASSERT_TRUE(working.ok());
  EXPECT_NE(working->diff.find("+more"), std::string::npos);

  auto against = working_diff_against_sync(ctx, repo, "a.md", sha, "a.md", {repo}, scratch);
  ASSERT_TRUE(against.ok());
  // `sha` is HEAD and the path is unchanged, so both functions compare the same two texts and must
  // agree to the byte.
  EXPECT_EQ(against->diff, working->diff);
}

TEST_F(GitDiffTest, RenamedSinceTheOldVersionGoesThroughAPrivateScratchFile) {
  GitSandbox::write(repo + "/old.md", "one\ntwo\n");
  std::string sha = commit("create");
  box.git(repo, {"mv", "old.md", "new.md"});
  GitSandbox::write(repo + "/new.md", "one\ntwo\nthree\n");

  auto diff = working_diff_against_sync(ctx, repo, "old.md", sha, "new.md", {repo}, scratch);
  ASSERT_TRUE(diff.ok()) << diff.error().detail();
  EXPECT_NE(diff->diff.find("@@ -1,2 +1,3 @@\n one\n two\n+three\n"), std::string::npos) << diff->diff;
  struct stat st {};
  ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The directory stays, but the scratch file is gone by the time the call returns.
  EXPECT_TRUE(std::filesystem::is_empty(scratch));

  // With the file gone from disk the newer side is empty, so both old lines come back as removals,
  // `+0,0`, and the call still succeeds.
  std::filesystem::remove(repo + "/new.md");
  auto deleted = working_diff_against_sync(ctx, repo, "old.md", sha, "new.md", {repo}, scratch);
  ASSERT_TRUE(deleted.ok()) << deleted.error().detail();
  EXPECT_NE(deleted->diff.find("@@ -1,2 +0,0 @@\n-one\n-two\n"), std::string::npos) << deleted->diff;

  auto unknown = working_diff_against_sync(ctx, repo, "never.md", sha, "new.md", {repo}, scratch);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code(), ErrorCode::kHistoricalPathNotFound);
  EXPECT_TRUE(std::filesystem::is_empty(scratch));

  // A scratch directory that cannot be made is a scratch failure.
  GitSandbox::write(box.dir + "/file", "x");
  // The parent of this scratch path is a regular file, so no directory can be created below it.
  auto blocked = working_diff_against_sync(ctx, repo, "old.md", sha, "new.md", {repo}, box.dir + "/file/scratch");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code(), ErrorCode::kGitScratchFailed);
  // `rfind` at position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(blocked.error().detail().rfind("could not prepare historical diff: ", 0), 0u);
}

TEST_F(GitDiffTest, OversizedOutputFailsClearly) {
  // 3 MiB of text against a 1 MiB limit. The root commit's diff contains the whole file, so the
  // output must exceed the cap, and the call fails instead of returning a cut diff.
  GitSandbox::write(repo + "/big.md", std::string(3 << 20, 'x') + "\n");
  std::string sha = commit("big");
  GitContext capped = box.context();
  capped.output_limit = size_t{1} << 20;
  auto diff = commit_diff_sync(capped, repo, "big.md", sha, {repo});
  ASSERT_FALSE(diff.ok());
  EXPECT_EQ(diff.error(), Error(ErrorCode::kGitCommandFailed, "git output is larger than 1 MiB"));
}

TEST(GitScratch, DirectoryAndStartUpSweep) {
  EXPECT_EQ(scratch_dir_for("/x/cache", "/home/u").value(), "/x/cache/com.pellimar.desktop/git-diff-scratch");
  EXPECT_EQ(scratch_dir_for(std::nullopt, "/home/u").value(), "/home/u/.cache/com.pellimar.desktop/git-diff-scratch");
  // A relative cache home is ignored in favour of `$HOME/.cache`.
  EXPECT_EQ(scratch_dir_for("relative", "/home/u").value(), "/home/u/.cache/com.pellimar.desktop/git-diff-scratch");
  auto none = scratch_dir_for(std::nullopt, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), ErrorCode::kGitScratchFailed);
  EXPECT_EQ(none.error().detail().rfind("could not resolve git diff cache directory: ", 0), 0u);

  GitSandbox box;
  const std::string dir = box.dir + "/scratch";
  GitSandbox::write(dir + "/historical-1-0-5.tmp", "left by a crash");
  GitSandbox::write(dir + "/historical-2-0-6.tmp", "in progress");
  GitSandbox::write(dir + "/other.txt", "not ours");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/historical-2-0-6.tmp").c_str(), &st), 0);
  // The file's own modification time in nanoseconds serves as the clock, so the ages below do not
  // depend on how fast the test runs.
  int64_t young = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  std::filesystem::last_write_time(dir + "/historical-1-0-5.tmp",
                                   std::filesystem::last_write_time(dir + "/historical-1-0-5.tmp") -
                                       std::chrono::hours(1));
  // Made just as old as the crashed file, so only its name can keep it from being removed.
  std::filesystem::last_write_time(dir + "/other.txt",
                                   std::filesystem::last_write_time(dir + "/other.txt") - std::chrono::hours(1));
  // Now is one second after `young`: the file in progress is 1 s old, under the one minute limit,
  // and the crashed one about an hour, so exactly one is removed.
  EXPECT_EQ(sweep_scratch_dir(box.files, dir, young + 1'000'000'000), 1);
  EXPECT_FALSE(GitSandbox::exists(dir + "/historical-1-0-5.tmp"));
  EXPECT_TRUE(GitSandbox::exists(dir + "/historical-2-0-6.tmp"));
  EXPECT_TRUE(GitSandbox::exists(dir + "/other.txt"));
}

}  // namespace
}  // namespace app_lib::git
