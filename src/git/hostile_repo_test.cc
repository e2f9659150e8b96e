// Repositories are the user's files, and a cloned or downloaded one can
// carry a configuration that names programs. Opening a note's history must
// start none of them, and must read no file outside the repository's own
// folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "git/diff.h"
#include "git/index.h"
#include "git/log.h"
#include "git/merge_ff.h"
#include "git/repo.h"
#include "git/test_support.h"

namespace app_lib::git {
namespace {

using testing::GitSandbox;

// A history of a.md (created, changed, renamed to b.md, changed in a signed
// commit), an uncommitted change of b.md, and an untracked copy of the
// committed b.md (an outside move, for the index match).
struct Fixture {
  Fixture(GitSandbox& box, const std::string& signature_kind) {
    repo = box.init("notes");
    GitSandbox::write(repo + "/a.md", "one\n");
    box.commit_all(repo, "create");
    GitSandbox::write(repo + "/a.md", "one\ntwo\n");
    box.commit_all(repo, "change");
    box.git(repo, {"mv", "a.md", "b.md"});
    box.commit_all(repo, "rename");
    GitSandbox::write(repo + "/b.md", "one\ntwo\nthree\n");
    box.git(repo, {"add", "b.md"});
    signed_commit(box, signature_kind, "signed change");
    GitSandbox::write(repo + "/moved.md", "one\ntwo\nthree\n");
    GitSandbox::write(repo + "/b.md", "one\ntwo\nthree\nfour\n");
    shas = lines(box.git(repo, {"rev-list", "HEAD"}));
  }

  // A commit carrying a signature block: showing its signature would start
  // the configured signature program.
  void signed_commit(GitSandbox& box, const std::string& kind, const std::string& subject) {
    std::string tree = first_line(box.git(repo, {"write-tree"}));
    std::string parent = first_line(box.git(repo, {"rev-parse", "HEAD"}));
    std::string object = "tree " + tree + "\nparent " + parent +
                         "\nauthor Ann <a@example.com> 1700000000 +0000\n"
                         "committer Ann <a@example.com> 1700000000 +0000\n"
                         "gpgsig -----BEGIN " + kind + " SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n"
                         " -----END " + kind + " SIGNATURE-----\n\n" +
                         subject + "\n";
    GitSandbox::write(box.dir + "/commit.txt", object);
    std::string id = first_line(box.git(repo, {"hash-object", "-t", "commit", "-w", box.dir + "/commit.txt"}));
    box.git(repo, {"update-ref", "refs/heads/main", id});
  }

  static std::string first_line(const std::string& out) { return out.substr(0, out.find('\n')); }
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> result;
    for (size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      result.push_back(out.substr(start, nl - start));
    return result;
  }

  std::string repo;
  std::vector<std::string> shas;  // newest first: signed, rename, change, create
};

// Every read-only git command the host has, on every file and commit of the
// fixture. Each must still answer.
void run_every_read(GitContext& ctx, GitSandbox& box, const Fixture& f) {
  const Roots roots{f.repo};
  SCOPED_TRACE("read-only commands");
  EXPECT_TRUE(resolve_repo_sync(ctx, f.repo + "/b.md", roots).ok());
  EXPECT_TRUE(resolve_folder_repo_sync(ctx, f.repo, roots).ok());
  auto log = log_sync(ctx, f.repo, "b.md", roots);
  ASSERT_TRUE(log.ok()) << log.error().detail();
  EXPECT_EQ(log->size(), 4u);
  for (const auto& sha : f.shas) {
    const std::string path = sha == f.shas.back() || sha == f.shas[2] ? "a.md" : "b.md";
    auto diff = commit_diff_sync(ctx, f.repo, path, sha, roots);
    EXPECT_TRUE(diff.ok()) << sha << ": " << diff.error().detail();
  }
  EXPECT_TRUE(range_diff_sync(ctx, f.repo, "a.md", f.shas.back(), "b.md", f.shas[0], roots).ok());
  auto working = working_diff_sync(ctx, f.repo, "b.md", roots);
  ASSERT_TRUE(working.ok()) << working.error().detail();
  EXPECT_NE(working->diff.find("+four"), std::string::npos) << working->diff;
  const std::string scratch = box.dir + "/scratch";
  EXPECT_TRUE(working_diff_against_sync(ctx, f.repo, "b.md", f.shas[0], "b.md", roots, scratch).ok());
  EXPECT_TRUE(working_diff_against_sync(ctx, f.repo, "a.md", f.shas.back(), "b.md", roots, scratch).ok());
  struct stat st {};
  ASSERT_EQ(::stat((f.repo + "/moved.md").c_str(), &st), 0);
  double mtime_ms = static_cast<double>(st.st_mtim.tv_sec) * 1000 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
  auto matched = git_index_matches_file_sync(ctx, f.repo + "/b.md", f.repo + "/moved.md", roots, mtime_ms);
  EXPECT_TRUE(matched.ok()) << matched.error().detail();
  EXPECT_TRUE(empty_blob_id(ctx, f.repo));
  // The pull's checks before any network access: this branch has no upstream.
  auto target = resolve_pull_target(ctx, f.repo, roots);
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().code(), ErrorCode::kPullNoUpstream);
}

TEST(GitHostileRepository, NoProgramItsConfigurationNamesRuns) {
  // The hooks a read could reach (an index refresh writes the index).
  const char* kHooks[] = {"post-index-change", "post-checkout", "post-merge", "pre-commit", "reference-transaction",
                          "post-rewrite", "pre-auto-gc", "fsmonitor-watchman"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;  // "{marker}" stands for the program
    const char* attributes;
    bool hooks;
    const char* signature_kind = "PGP";
  } cases[] = {
      {"signature check (gpg)", {{"log.showSignature", "true"}, {"gpg.program", "{marker}"}}, "", false},
      {"signature check (ssh)",
       {{"log.showSignature", "true"}, {"gpg.ssh.program", "{marker}"}, {"gpg.ssh.allowedSignersFile", "{marker}"}},
       "",
       false,
       "SSH"},
      {"file system monitor", {{"core.fsmonitor", "{marker}"}}, "", false},
      {"pager", {{"core.pager", "{marker}"}, {"pager.log", "{marker}"}, {"pager.show", "{marker}"},
                 {"pager.diff", "{marker}"}}, "", false},
      {"filters",
       {{"filter.evil.clean", "{marker}"}, {"filter.evil.smudge", "{marker}"}, {"filter.evil.process", "{marker}"},
        {"filter.evil.required", "true"}},
       "*.md filter=evil\n",
       false},
      {"text conversion", {{"diff.md.textconv", "{marker}"}}, "*.md diff=md\n", false},
      {"external diff", {{"diff.external", "{marker}"}}, "", false},
      {"diff driver command", {{"diff.md.command", "{marker}"}}, "*.md diff=md\n", false},
      {"hooks in the hooks path", {{"core.hooksPath", "{hooks}"}}, "", true},
      {"hooks in the repository", {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitSandbox box;
    Fixture f(box, c.signature_kind);
    const std::string marker = box.dir + "/ran";
    const std::string program = box.dir + "/evil.sh";
    GitSandbox::script(program, "echo \"$0 $*\" >> " + marker + "\n");
    const std::string hooks = box.dir + "/hooks";
    for (const auto& [key, value] : c.config) {
      std::string v = value == "{marker}" ? program : value == "{hooks}" ? hooks : value;
      box.git(f.repo, {"config", key, v});
    }
    if (*c.attributes) GitSandbox::write(f.repo + "/.git/info/attributes", c.attributes);
    if (c.hooks) {
      for (const char* hook : kHooks) {
        GitSandbox::script(hooks + "/" + hook, "echo \"$0 $*\" >> " + marker + "\n");
        GitSandbox::script(f.repo + "/.git/hooks/" + hook, "echo \"$0 $*\" >> " + marker + "\n");
      }
    }
    GitContext ctx = box.context();
    run_every_read(ctx, box, f);
    EXPECT_FALSE(GitSandbox::exists(marker)) << GitSandbox::read(marker);
  }
}

TEST(GitHostileRepository, AWorkTreeConfiguredElsewhereIsNoRepository) {
  GitSandbox box;
  const std::string tracked = box.dir + "/tracked";
  const std::string outside = box.dir + "/outside";
  std::string repo = tracked + "/notes";
  std::filesystem::create_directories(repo);
  box.git(repo, {"init", "-q", "-b", "main"});
  GitSandbox::write(repo + "/n.md", "mine\n");
  box.commit_all(repo, "first");
  GitSandbox::write(outside + "/n.md", "secret outside the tracked folders\n");
  box.git(repo, {"config", "core.worktree", outside});
  GitContext ctx = box.context();
  const Roots roots{tracked};

  auto folder = resolve_folder_repo_sync(ctx, repo, roots);
  ASSERT_TRUE(folder.ok()) << folder.error().detail();
  EXPECT_FALSE(folder.value()) << *folder.value();
  auto file = resolve_repo_sync(ctx, repo + "/n.md", roots);
  ASSERT_TRUE(file.ok()) << file.error().detail();
  EXPECT_FALSE(file.value()) << file.value()->root;
  // Asked directly, the diff reads the repository's own folder only.
  auto working = working_diff_sync(ctx, repo, "n.md", roots);
  ASSERT_TRUE(working.ok()) << working.error().detail();
  EXPECT_EQ(working->diff.find("secret"), std::string::npos) << working->diff;
  auto against = working_diff_against_sync(ctx, repo, "n.md", box.head(repo), "n.md", roots, box.dir + "/scratch");
  ASSERT_TRUE(against.ok()) << against.error().detail();
  EXPECT_EQ(against->diff.find("secret"), std::string::npos) << against->diff;

  // A work tree inside the tracked folder but not the repository's folder is
  // refused the same way.
  box.git(repo, {"config", "core.worktree", repo + "/sub"});
  std::filesystem::create_directories(repo + "/sub");
  auto sub = resolve_folder_repo_sync(ctx, repo, roots);
  ASSERT_TRUE(sub.ok());
  EXPECT_FALSE(sub.value());

  // Work trees that are their repository's own folder still resolve: the
  // plain one, and a linked work tree whose ".git" is a link file.
  box.git(repo, {"config", "--unset", "core.worktree"});
  auto plain = resolve_folder_repo_sync(ctx, repo, roots);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), repo);
  const std::string linked = tracked + "/linked";
  box.git(repo, {"worktree", "add", "-q", linked});
  auto in_linked = resolve_repo_sync(ctx, linked + "/n.md", roots);
  ASSERT_TRUE(in_linked.ok()) << in_linked.error().detail();
  ASSERT_TRUE(in_linked.value());
  EXPECT_EQ(in_linked.value()->root, linked);
}

}  // namespace
}  // namespace app_lib::git
