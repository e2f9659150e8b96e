/*
 * Runs the repository lookups and path guards against real git repositories built in a temporary
 * folder. The fixture prepares one repository with committed and untracked files; a test adds what
 * it needs, then passes a path and the allowed roots to the function under test. A lookup has
 * three outcomes that the tests keep apart: an error when a guard refuses the path, success with
 * an empty value when no repository holds it, and success with a location.
 */
#include "git/repo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

// The member order matters: ctx holds references to the runner, files and program inside box, so
// box has to be built first and destroyed last. ctx also has its own copy of box.env, taken at
// construction, so later changes to box.env don't reach it.
class GitRepoTest : public ::testing::Test {
 protected:
  GitRepoTest() : ctx(box.context()) {
    repo = box.init("notes");
    GitSandbox::write(repo + "/tracked.md", "# Tracked\n");
    GitSandbox::write(repo + "/sub/deep.md", "deep\n");
    box.commit_all(repo, "first");
    // Written after the commit, because commit_all stages everything present and would otherwise
    // track this file too.
    GitSandbox::write(repo + "/untracked.md", "new\n");
  }

  GitSandbox box;
  GitContext ctx;
  std::string repo;
};

TEST_F(GitRepoTest, RepoRootOfTrackedUntrackedAndUnwrittenNotes) {
  // The file sits one folder down, so the expected rel_path shows that it is counted from the
  // repository root and not from the file's own folder.
  auto tracked = resolve_repo_sync(ctx, repo + "/sub/deep.md", {repo});
  ASSERT_TRUE(tracked.ok()) << tracked.error().detail();
  ASSERT_TRUE(tracked.value());
  EXPECT_EQ(*tracked.value(), (RepoLocation{repo, "sub/deep.md"}));
  EXPECT_EQ(nlohmann::ordered_json(*tracked.value()), nlohmann::ordered_json({{"root", repo}, {"rel_path", "sub/deep.md"}}));

  // Neither an untracked file nor a missing one is an error: both succeed with an empty value.
  for (const char* name : {"/untracked.md", "/not-yet-written.md"}) {
    auto answer = resolve_repo_sync(ctx, repo + name, {repo});
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error().detail();
    EXPECT_FALSE(answer.value()) << name;
  }

  std::filesystem::create_directories(box.dir + "/plain");
  GitSandbox::write(box.dir + "/plain/a.md", "a\n");
  auto outside_any_repo = resolve_repo_sync(ctx, box.dir + "/plain/a.md", {box.dir + "/plain"});
  ASSERT_TRUE(outside_any_repo.ok());
  EXPECT_FALSE(outside_any_repo.value());
}

TEST_F(GitRepoTest, GuardsRefuseWhatLiesOutsideTheRoots) {
  std::filesystem::create_directories(box.dir + "/outside");
  GitSandbox::write(box.dir + "/outside/secret.md", "s\n");
  // The link's own path lies inside the repository but its target does not, so the refusal below
  // depends on the resolved path being compared.
  std::filesystem::create_symlink(box.dir + "/outside/secret.md", repo + "/link.md");
  GitSandbox::write(repo + "-2/a.md", "a\n");
  struct Case {
    std::string path;
    Roots roots;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {repo + "/tracked.md", {}, ErrorCode::kNoRootsConfigured, "no tracked folder roots were supplied"},
      {repo + "/link.md", {repo}, ErrorCode::kPathEscapesAllowedRoots, "path escapes the tracked folders"},
      // /notes-2 is not inside /notes: roots compare by whole components.
      {repo + "-2/a.md", {repo}, ErrorCode::kPathEscapesAllowedRoots, "path escapes the tracked folders"},
      {box.dir + "/outside/secret.md", {repo}, ErrorCode::kPathEscapesAllowedRoots,
       "path escapes the tracked folders"},
  };
  for (const auto& c : cases) {
    auto answer = resolve_repo_sync(ctx, c.path, c.roots);
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), Error(c.code, c.message)) << c.path;
  }

  // A root that no longer exists is skipped; the next one still admits.
  auto second_root = ensure_inside_roots(ctx.files, repo + "/tracked.md", {box.dir + "/gone", repo});
  ASSERT_TRUE(second_root.ok());
  EXPECT_EQ(second_root.value(), repo + "/tracked.md");

  // Here the folder is missing as well as the file, so there is nothing to resolve and the OS
  // error comes through. In the first test not-yet-written.md had an existing folder.
  auto missing = ensure_inside_roots(ctx.files, repo + "/gone/x.md", {repo});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().detail(), "path could not be resolved: No such file or directory (os error 2)");
}

TEST_F(GitRepoTest, RepoRelativePathRules) {
  struct Case {
    std::string rel;
    bool ok;
    std::string message;
  } cases[] = {
      {"a/..b.md", true, ""},
      {"old/name.md", true, ""},  // a historical name that no longer exists
      {"a/../b.md", false, "relative path may not contain '..'"},
      {"..", false, "relative path may not contain '..'"},
      {"/abs.md", false, "relative path is not a safe repo-relative path"},
  };
  // Only a whole ".." component is refused: "a/..b.md" passes because "..b.md" merely starts with
  // two dots, while "a/../b.md" fails.
  for (const auto& c : cases) {
    auto r = join_repo_relative_path(ctx.files, repo, c.rel, {repo});
    EXPECT_EQ(r.ok(), c.ok) << c.rel;
    if (!r.ok()) {
      EXPECT_EQ(r.error().code(), ErrorCode::kPathEscapesAllowedRoots);
      EXPECT_EQ(r.error().detail(), c.message) << c.rel;
    }
  }
  EXPECT_FALSE(check_repo_relative_path("").ok());
  // A missing file does not let an unrelated repository through.
  std::string other = box.init("other");
  auto foreign = join_repo_relative_path(ctx.files, other, "gone.md", {repo});
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), Error(ErrorCode::kPathEscapesAllowedRoots, "path escapes the tracked folders"));
}

TEST_F(GitRepoTest, FolderRepoRootIsTheOuterRepository) {
  // The allowed root is only the subfolder, yet the answer is the repository above it: the roots
  // limit which folder may be asked about, not where its repository may begin.
  auto inner = resolve_folder_repo_sync(ctx, repo + "/sub", {repo + "/sub"});
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner.value(), repo);
  std::filesystem::create_directories(box.dir + "/plain");
  auto none = resolve_folder_repo_sync(ctx, box.dir + "/plain", {box.dir + "/plain"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
}

TEST_F(GitRepoTest, RedirectingVariablesDoNotChangeTheRepository) {
  std::string other = box.init("other");
  // Added after init, since the sandbox's own git runs receive env too, and before context(),
  // which copies env. The fixture's ctx would not carry these two variables.
  box.env.emplace_back("GIT_DIR", other + "/.git");
  box.env.emplace_back("GIT_WORK_TREE", other);
  GitContext redirected = box.context();
  auto answer = resolve_repo_sync(redirected, repo + "/tracked.md", {repo});
  ASSERT_TRUE(answer.ok()) << answer.error().detail();
  ASSERT_TRUE(answer.value());
  EXPECT_EQ(answer.value()->root, repo);
}

TEST_F(GitRepoTest, WildcardsInNamesMatchOnlyThemselves) {
  GitSandbox::write(repo + "/a*.md", "star\n");
  GitSandbox::write(repo + "/a?.md", "question\n");
  box.commit_all(repo, "odd names");
  // Created after the commit so that it stays untracked. As a pattern, "a*.md" would cover this
  // file and the tracked "a?.md" as well as itself.
  GitSandbox::write(repo + "/ab.md", "untracked, but matches both patterns\n");
  auto star = resolve_repo_sync(ctx, repo + "/a*.md", {repo});
  ASSERT_TRUE(star.ok() && star.value());
  EXPECT_EQ(star.value()->rel_path, "a*.md");
  auto plain = resolve_repo_sync(ctx, repo + "/ab.md", {repo});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value());
}

// Only the line break is removed. A blank before it belongs to the file name, so trimming
// whitespace would yield a different path.
TEST(GitRepoText, FirstLinePathKeepsSpacesOfTheName) {
  EXPECT_EQ(first_line_path("/a/b\n"), "/a/b");
  EXPECT_EQ(first_line_path("/a/b \n"), "/a/b ");
  EXPECT_EQ(first_line_path(""), "");
}

}  // namespace
}  // namespace app_lib::git
