/*
 * Checks how git history output becomes log entries, first on fixed strings and then on
 * repositories built in a sandbox. The string cases drive parse_file_log alone, so they can cover
 * shapes that are awkward to produce with real commits, such as a truncated header. The repository
 * cases go through log_sync and confirm that renames, empty starts, missing history and 64-digit
 * ids survive the trip through git itself. The last case fills a repository's configuration with
 * program names and opens its history and diffs, expecting none of those programs to run.
 */
#include "git/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "git/diff.h"
#include "git/test_support.h"

namespace app_lib::git {
namespace {

using namespace std::string_literals;
using testing::GitSandbox;

// Real output of a file created empty ("empty"), filled ("fill"), renamed
// a.md -> b.md ("rename") and changed again with an empty subject.
const std::string kEmpty = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
// The trailing s applies to the whole joined literal and keeps its embedded NULs; built from a
// plain char pointer, the string would end at the first one. The pieces are also split after "\0"
// for a reason: written in one literal, "\0" followed by "23d6" would be read as the octal escape
// \023.
const std::string kHistory =
    "d8850fc51c6143b80fba6001543ea6914b58d21a\nd8850fc\nAnn\n2024-05-01T12:34:56+02:00\n\0"
    "\n:100644 100644 5626abf0f72e58d7a153368ba57db4c673c0e171 814f4a422927b82f5f8a43f8fab6d3839e3983f2 M\0b.md\0"
    "a9d86682f613b75778eb5a79826390d68880ae63\na9d8668\nAnn\n2024-05-01T12:34:56+02:00\nrename\0"
    "\n:100644 100644 5626abf0f72e58d7a153368ba57db4c673c0e171 5626abf0f72e58d7a153368ba57db4c673c0e171 "
    "R100\0a.md\0b.md\0"
    "23d6a68a496b10f8735aa6637cb27530fbd681b5\n23d6a68\nAnn\n2024-05-01T12:34:56+02:00\nfill\0"
    "\n:100644 100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 5626abf0f72e58d7a153368ba57db4c673c0e171 M\0a.md\0"
    "aaa0eb184aee51f891bff3cbf4f516df8b2b08d1\naaa0eb1\nAnn\n2024-05-01T12:34:56+02:00\nempty\0"
    "\n:000000 100644 0000000000000000000000000000000000000000 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391 A\0a.md\0"s;

// In the first row the walk reaches "fill", whose old blob is e69de29..., keeps it and stops, so
// three of the four commits remain. Without a known empty blob the same input gives all four. The
// rename's raw line holds a.md and then b.md, and the entry must carry b.md.
TEST(GitLogParse, OneWalkGivesEachCommitItsNameAndEndsAtTheEmptyBlob) {
  struct Case {
    std::string name;
    std::string out;
    // Left empty, this removes the stopping point, as when git cannot tell the id.
    std::optional<std::string> empty;
    std::vector<std::string> shas;
    std::vector<std::string> paths;
  } cases[] = {
      {"rename and empty start",
       kHistory,
       kEmpty,
       {"d8850fc51c6143b80fba6001543ea6914b58d21a", "a9d86682f613b75778eb5a79826390d68880ae63",
        "23d6a68a496b10f8735aa6637cb27530fbd681b5"},
       {"b.md", "b.md", "a.md"}},
      {"empty blob unknown: the whole walk",
       kHistory,
       std::nullopt,
       {"d8850fc51c6143b80fba6001543ea6914b58d21a", "a9d86682f613b75778eb5a79826390d68880ae63",
        "23d6a68a496b10f8735aa6637cb27530fbd681b5", "aaa0eb184aee51f891bff3cbf4f516df8b2b08d1"},
       {"b.md", "b.md", "a.md", "a.md"}},
      {"a commit without a raw line (a merge) keeps the requested name",
       "c1c1\nc1\nAnn\nd\nmerge\0\0c2c2\nc2\nAnn\nd\nadd\0\n:000000 100644 0000 e69d A\0x.md\0"s,
       std::nullopt,
       {"c1c1", "c2c2"},
       {"b.md", "x.md"}},
      {"a header of two lines is skipped", "garbage\0only two\nparts"s, std::nullopt, {}, {}},
      {"no history", "", kEmpty, {}, {}},
  };
  // Each row is parsed with "b.md" as the fallback. That is why c1c1, which has no raw line, is
  // expected under b.md, while c2c2 takes x.md from its own line.
  for (const auto& c : cases) {
    auto entries = parse_file_log(c.out, c.empty, "b.md");
    std::vector<std::string> shas, paths;
    for (const auto& e : entries) {
      shas.push_back(e.sha);
      paths.push_back(e.path);
    }
    EXPECT_EQ(shas, c.shas) << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
  }
  // The rows above compare only ids and paths, so one entry is checked field by field here. It is
  // the one with the empty subject, which must come out as an empty string without shifting the
  // other fields.
  auto entries = parse_file_log(kHistory, kEmpty, "b.md");
  EXPECT_EQ(entries[0], (GitLogEntry{"d8850fc51c6143b80fba6001543ea6914b58d21a", "d8850fc", "Ann",
                                     "2024-05-01T12:34:56+02:00", "", "b.md"}));
  EXPECT_EQ(entries[1].subject, "rename");
  EXPECT_EQ(nlohmann::ordered_json(entries[0])["short_sha"], "d8850fc");
}

class GitLogTest : public ::testing::Test {
 protected:
  GitLogTest() : ctx(box.context()) { repo = box.init("notes"); }
  // Must stay declared before ctx: members are initialised in declaration order, and ctx is built
  // from box.context().
  GitSandbox box;
  GitContext ctx;
  std::string repo;
};

TEST_F(GitLogTest, HistoryAcrossARenameNewestFirst) {
  GitSandbox::write(repo + "/a.md", "one\n");
  // A fixed author date with a +02:00 offset lets the last assertion check that the offset is
  // passed through and not converted to UTC.
  box.commit_all(repo, "first", {{"GIT_AUTHOR_DATE", "2024-05-01T12:34:56+02:00"}});
  GitSandbox::write(repo + "/a.md", "one\ntwo\n");
  box.commit_all(repo, "second");
  box.git(repo, {"mv", "a.md", "b.md"});
  box.commit_all(repo, "rename");
  // Taken before the next commit moves HEAD, so c is the id of the rename commit, expected at
  // index 1 of the newest-first list.
  std::string c = box.head(repo);
  GitSandbox::write(repo + "/b.md", "one\ntwo\nthree\n");
  box.commit_all(repo, "");

  auto log = log_sync(ctx, repo, "b.md", {repo});
  ASSERT_TRUE(log.ok()) << log.error().detail();
  ASSERT_EQ(log->size(), 4u);
  std::vector<std::string> paths, subjects;
  for (const auto& e : log.value()) {
    paths.push_back(e.path);
    subjects.push_back(e.subject);
    EXPECT_TRUE(std::regex_match(e.date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << e.date;
    EXPECT_EQ(e.sha.size(), 40u);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // short id is a prefix of the full one.
    EXPECT_EQ(e.sha.rfind(e.short_sha, 0), 0u);
    EXPECT_EQ(e.author, "Ann Author");
  }
  // The rename commit already counts under the new name, so the switch to a.md comes one entry
  // after it.
  EXPECT_EQ(paths, (std::vector<std::string>{"b.md", "b.md", "a.md", "a.md"}));
  EXPECT_EQ(subjects, (std::vector<std::string>{"", "rename", "second", "first"}));
  EXPECT_EQ(log.value()[1].sha, c);
  EXPECT_EQ(log.value()[3].date, "2024-05-01T12:34:56+02:00");
}

TEST_F(GitLogTest, EmptyHistoriesAndEmptyStarts) {
  auto none = log_sync(ctx, repo, "a.md", {repo});  // no commits yet
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  GitSandbox::write(repo + "/a.md", "");
  box.commit_all(repo, "created empty");
  GitSandbox::write(repo + "/a.md", "filled\n");
  box.commit_all(repo, "filled");
  auto log = log_sync(ctx, repo, "a.md", {repo});
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 1u);  // the walk never continues past a start from the empty blob
  // Of the two commits, "filled" changes the file from the empty blob, so it is kept as the last
  // entry and "created empty" is left out.
  EXPECT_EQ(log.value()[0].subject, "filled");

  // The repository has commits by now, so this differs from the first check: an unknown path is
  // still a success with an empty list.
  auto never_committed = log_sync(ctx, repo, "never.md", {repo});
  ASSERT_TRUE(never_committed.ok());
  EXPECT_TRUE(never_committed->empty());
}

TEST_F(GitLogTest, Sha256Repository) {
  std::string repo256 = box.dir + "/sha256";
  std::filesystem::create_directories(repo256);
  box.git(repo256, {"init", "-q", "--object-format=sha256"});
  GitSandbox::write(repo256 + "/a.md", "x\n");
  box.commit_all(repo256, "one");
  auto log = log_sync(ctx, repo256, "a.md", {repo256});
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ(log.value()[0].sha.size(), 64u);
  // The empty blob's id depends on the repository's hash, so the SHA-1 value e69de29... would not
  // match here. An empty optional would fail this comparison too.
  EXPECT_EQ(empty_blob_id(ctx, repo256), "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813");
}

TEST_F(GitLogTest, ACraftedRepositoryRunsNoProgramWhenHistoryOpens) {
  GitSandbox::write(repo + "/note.md", "one\n");
  box.commit_all(repo, "first");
  GitSandbox::write(repo + "/note.md", "one\ntwo\n");  // uncommitted, so the working diff reads the file
  const std::string marker = box.dir + "/ran";
  // The script appends its own name and arguments to the marker file, so a failure can show which
  // call ran it.
  GitSandbox::script(box.dir + "/evil.sh", "echo \"$0 $*\" >> " + marker + "\n");
  // Every way this repository's own files could name a program for a read.
  box.git(repo, {"config", "core.fsmonitor", box.dir + "/evil.sh"});
  box.git(repo, {"config", "diff.external", box.dir + "/evil.sh"});
  box.git(repo, {"config", "diff.md.textconv", box.dir + "/evil.sh"});
  box.git(repo, {"config", "diff.md.command", box.dir + "/evil.sh"});
  box.git(repo, {"config", "filter.evil.clean", box.dir + "/evil.sh"});
  box.git(repo, {"config", "filter.evil.process", box.dir + "/evil.sh"});
  box.git(repo, {"config", "core.hooksPath", box.dir});
  // Ties *.md to the diff driver and the filter configured above; without this line git would have
  // no reason to consult those settings for note.md.
  GitSandbox::write(repo + "/.git/info/attributes", "*.md diff=md filter=evil\n");
  std::string sha = box.head(repo);

  // Each call must also succeed, because one that failed early would leave no marker and prove
  // nothing.
  ASSERT_TRUE(resolve_repo_sync(ctx, repo + "/note.md", {repo}).ok());
  auto log = log_sync(ctx, repo, "note.md", {repo});
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->size(), 1u);
  auto working = working_diff_sync(ctx, repo, "note.md", {repo});
  ASSERT_TRUE(working.ok()) << working.error().detail();
  // Finding "+two" shows that git really read the uncommitted file, the step at which a clean
  // filter would apply.
  EXPECT_NE(working->diff.find("+two"), std::string::npos) << working->diff;
  ASSERT_TRUE(commit_diff_sync(ctx, repo, "note.md", sha, {repo}).ok());
  ASSERT_TRUE(working_diff_against_sync(ctx, repo, "note.md", sha, "note.md", {repo}, box.dir + "/scratch").ok());
  EXPECT_FALSE(GitSandbox::exists(marker)) << GitSandbox::read(marker);
}

}  // namespace
}  // namespace app_lib::git
