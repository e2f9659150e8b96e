/*
 * Runs both index probes on repositories made by real git commands. The fixture commits a.md with
 * "one\ntwo\n", and the tests then move, rewrite, link or merge files around it. Match calls
 * normally pass the file's current time, so that a false answer comes from content, attributes or
 * the index entry rather than from a stale time.
 */
#include "git/index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

class GitIndexTest : public ::testing::Test {
 protected:
  GitIndexTest() : ctx(box.context()) {
    repo = box.init("notes");
    GitSandbox::write(repo + "/a.md", "one\ntwo\n");
    box.commit_all(repo, "first");
  }
  // The page's view of a modification time: whole milliseconds.
  static double mtime_ms(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the part below a millisecond, as the probe does; otherwise its exact comparison would
    // fail.
    return static_cast<double>(st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1'000'000);
  }
  // Declared before ctx, which the constructor builds from it: members are initialized in this
  // order.
  GitSandbox box;
  GitContext ctx;
  std::string repo;
};

TEST_F(GitIndexTest, IndexStampFollowsTheIndexAndItsLinks) {
  auto stamp = git_index_version_sync(ctx.files, repo);
  ASSERT_TRUE(stamp);
  struct stat st {};
  ::stat((repo + "/.git/index").c_str(), &st);
  EXPECT_EQ(*stamp, std::to_string(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec) + ":" +
                        std::to_string(st.st_size));

  // The new entry makes the index larger, so the stamp differs even if the clock has not moved on.
  GitSandbox::write(repo + "/b.md", "b\n");
  box.commit_all(repo, "second");
  EXPECT_NE(git_index_version_sync(ctx.files, repo), stamp);

  // A worktree's ".git" is a link file; its stamp is its own index's.
  std::string worktree = box.dir + "/wt";
  box.git(repo, {"worktree", "add", "-q", worktree});
  auto linked = git_index_version_sync(ctx.files, worktree);
  ASSERT_TRUE(linked);
  EXPECT_NE(*linked, *git_index_version_sync(ctx.files, repo));

  EXPECT_FALSE(git_index_version_sync(ctx.files, box.dir + "/missing"));
  std::string big = box.dir + "/big";
  std::filesystem::create_directories(big);
  // These 8 + 5000 bytes exceed the 4096 allowed for a link file.
  GitSandbox::write(big + "/.git", "gitdir: " + std::string(5000, 'x'));
  EXPECT_FALSE(git_index_version_sync(ctx.files, big));
  std::string escaping = box.dir + "/escaping";
  std::filesystem::create_directories(escaping);
  // The link leads to a real index, but outside the folder asked about.
  std::filesystem::create_directory_symlink(repo + "/.git", escaping + "/.git");
  EXPECT_FALSE(git_index_version_sync(ctx.files, escaping));
}

TEST_F(GitIndexTest, AMovedNoteMatchesItsIndexedBlob) {
  // Renamed without git, so the index still lists a.md.
  std::filesystem::rename(repo + "/a.md", repo + "/moved.md");
  std::string moved = repo + "/moved.md";
  auto match = git_index_matches_file_sync(ctx, repo + "/a.md", moved, {repo}, mtime_ms(moved));
  ASSERT_TRUE(match.ok()) << match.error().detail();
  EXPECT_TRUE(match.value());

  EXPECT_FALSE(git_index_matches_file_sync(ctx, repo + "/a.md", moved, {repo}, 0).value());
  EXPECT_FALSE(git_index_matches_file_sync(ctx, repo + "/a.md", moved, {repo}, mtime_ms(moved) - 1).value());
  // At 12 bytes this cannot be the CRLF form of the 8-byte blob, which would take 10.
  GitSandbox::write(moved, "one\nchanged\n");
  EXPECT_FALSE(git_index_matches_file_sync(ctx, repo + "/a.md", moved, {repo}, mtime_ms(moved)).value());

  // The path guard fails before the time 1 is compared.
  auto outside = git_index_matches_file_sync(ctx, repo + "/a.md", moved, {box.dir + "/home"}, 1);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().code(), ErrorCode::kPathEscapesAllowedRoots);
}

TEST_F(GitIndexTest, CrlfCheckoutsMatchUnlessAttributesTransformTheFile) {
  std::string crlf = repo + "/crlf.md";
  GitSandbox::write(crlf, "one\r\ntwo\r\n");
  EXPECT_TRUE(git_index_matches_file_sync(ctx, repo + "/a.md", crlf, {repo}, mtime_ms(crlf)).value());

  struct Case {
    const char* attributes;
    bool match;
  } cases[] = {
      {"*.md text\n", true},
      {"*.md ident\n", false},
      {"*.md filter=lfs\n", false},
      {"*.md working-tree-encoding=UTF-16\n", false},
  };
  // The bytes stay equal up to line endings in each case, so the attributes alone decide.
  for (const auto& c : cases) {
    GitSandbox::write(repo + "/.git/info/attributes", c.attributes);
    EXPECT_EQ(git_index_matches_file_sync(ctx, repo + "/a.md", crlf, {repo}, mtime_ms(crlf)).value(), c.match)
        << c.attributes;
  }
}

TEST_F(GitIndexTest, ConflictedAndSymlinkEntriesNeverMatch) {
  std::filesystem::create_symlink("a.md", repo + "/link.md");
  box.commit_all(repo, "link");
  std::string copy = repo + "/copy.md";
  // There is no line feed, so the copy hashes to the link's own id and equal content is not enough
  // for a match.
  GitSandbox::write(copy, "a.md");  // the link's blob content
  EXPECT_FALSE(git_index_matches_file_sync(ctx, repo + "/link.md", copy, {repo}, mtime_ms(copy)).value());

  box.git(repo, {"checkout", "-q", "-b", "side"});
  // Both branches rewrite a.md from the same base, so the merge cannot settle it.
  GitSandbox::write(repo + "/a.md", "side\n");
  box.commit_all(repo, "side");
  box.git(repo, {"checkout", "-q", "main"});
  GitSandbox::write(repo + "/a.md", "main\n");
  box.commit_all(repo, "main");
  EXPECT_NE(box.raw_git(repo, {"merge", "-q", "side"}).code, 0);  // conflict: stages 1-3
  // Equal to stage 2, the current branch's version, and still no match.
  GitSandbox::write(copy, "main\n");
  EXPECT_FALSE(git_index_matches_file_sync(ctx, repo + "/a.md", copy, {repo}, mtime_ms(copy)).value());
}

}  // namespace
}  // namespace app_lib::git
