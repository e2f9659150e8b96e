// The scan, the listing and the index read against a real temporary folder,
// for what only the kernel shows: links of every kind, permissions, names
// that are not UTF-8, a FIFO where a file is expected.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/error_code.h"
#include "fs/dir_listing.h"
#include "fs/folder_queries.h"
#include "fs/index_document.h"
#include "fs/tree_scan.h"
#include "ipc/router.h"
#include "shell/fs_posix.h"
#include "testing/disk_env.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::DiskEnv;

// The fingerprint and the .gitignore check are both on, so a .gitignore in an unknown state or an
// unreadable folder leaves the scan without a fingerprint.
ScanTreeConfig md_config() {
  ScanTreeConfig c;
  c.ignored_dirs = {".git"};
  c.tracked_extensions = {".md"};
  c.dotted_excluded_extensions = {".json"};
  c.dir_budget = 50000;
  c.scan_id = "disk";
  c.fingerprint = true;
  c.check_gitignore = true;
  return c;
}

// Root reads every folder whatever its mode, so permission cases run in a
// child process that has given up root (nobody), when the tests run as root.
std::string as_unprivileged(const std::function<std::string()>& fn) {
  // Without root the mode bits already apply, so the function runs in this process.
  if (::geteuid() != 0) return fn();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // From here `fn` works on the child's copy of memory. Only the returned string crosses the pipe:
  // changes to captured variables, and failed expectations inside `fn`, would not reach the
  // parent.
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because after setuid the process no longer has the right to change it.
    // If either call fails, the pipe stays empty and the caller gets "".
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string out = fn();
    ssize_t ignored = ::write(pipe_fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // Reads until end of file, which comes only because the parent has closed its own write end.
  // Reading before waitpid also keeps a child with a lot of output from waiting on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Gives each test its own temporary folder and a DiskEnv for the calls under test.
class ScanDiskTest : public ::testing::Test {
 protected:
  ScanDiskTest() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pellimar-scan-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);  // the unprivileged child must reach it
  }
  ~ScanDiskTest() override {
    // Give back what a case locked so the folder can be removed.
    ::chmod((dir + "/locked").c_str(), 0755);
    ::chmod((dir + "/tree/locked").c_str(), 0755);
    std::filesystem::remove_all(dir);
  }
  // `rel` is taken below the test folder, and missing parent folders are made on the way.
  void put(const std::string& rel, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + rel).parent_path());
    std::ofstream(dir + "/" + rel, std::ios::binary) << data;
  }
  // The target is stored as given, so a relative one resolves from the folder that holds the link,
  // not from the test folder. The assertion leaves only this helper; the test itself runs on.
  void link(const std::string& target, const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + rel).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + rel).c_str()), 0) << rel;
  }
  // A failed scan is recorded as a test failure and yields an empty list, so the caller's
  // comparison still runs.
  std::vector<std::string> scanned_paths(const std::string& root) {
    auto r = fs_scan_tree_sync(env, root, md_config(), nullptr);
    EXPECT_TRUE(r.ok()) << r.error().detail();
    std::vector<std::string> out;
    if (r.ok())
      for (const auto& f : r->files) out.push_back(f.path);
    return out;
  }

  DiskEnv env;
  std::string dir;
};

// Covers a link to a folder, to a file, to a place outside the root, to nothing and to itself.
// Following the first two would list the note more than once, and following `escape` would bring
// in the secret.
TEST_F(ScanDiskTest, LinksAreNeverFollowed) {
  put("tree/real/note.md", "# note");
  put("outside/secret.md", "# secret");
  link("real", "tree/dir-link");
  link("real/note.md", "tree/file-link.md");
  link(dir + "/outside", "tree/escape");
  link("missing.md", "tree/dangling.md");
  link("loop", "tree/loop");
  auto r = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr);
  ASSERT_TRUE(r.ok()) << r.error().detail();
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0].path, "real/note.md");
  EXPECT_EQ(r->directory_paths, std::vector<std::string>{"real"});
  EXPECT_TRUE(r->fingerprint);

  // The listing names the links but calls none of them a folder or file.
  auto listed = fs_read_dir_sync(env, dir + "/tree", std::nullopt, std::nullopt);
  ASSERT_TRUE(listed.ok());
  // Besides `real` the folder holds only the five links, so the name alone decides what is
  // expected. Links carry no modification time here.
  for (const auto& e : listed.value()) {
    const bool is_link = e.name != "real";
    EXPECT_EQ(e.is_dir, !is_link) << e.name;
    EXPECT_FALSE(e.is_file) << e.name;
    if (is_link) {
      EXPECT_FALSE(e.mtime_ms) << e.name;
    }
  }
  // With the tree passed as the containing folder, a path that looks to be inside it but leads out
  // through a link must be refused.
  auto escaped = fs_read_dir_sync(env, dir + "/tree/escape", dir + "/tree", std::nullopt);
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().detail(), "path escapes the tracked folder");

  // A root given as a link is used as given: the listing itself follows it.
  link(dir + "/tree", "root-link");
  EXPECT_EQ(scanned_paths(dir + "/root-link"), std::vector<std::string>{"real/note.md"});
  // The link and the folder it points to must compare as the same directory.
  auto same = fs_compare_home_directory_sync(env, dir + "/root-link", dir + "/tree");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), true);
}

TEST_F(ScanDiskTest, PermissionsOnlyCountBelowTheRoot) {
  put("tree/ok.md", "");
  put("tree/locked/hidden.md", "");
  put("locked/x.md", "");
  ::chmod((dir + "/tree/locked").c_str(), 0000);
  ::chmod((dir + "/locked").c_str(), 0000);
  // Both scans run inside one call and are packed into one string, since that is all the helper
  // hands back.
  std::string out = as_unprivileged([&] {
    auto sub = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr);
    auto root = fs_scan_tree_sync(env, dir + "/locked", md_config(), nullptr);
    std::string text;
    if (sub.ok()) {
      text += std::to_string(sub->unreadable_dirs) + " " + std::to_string(sub->files.size()) + " " +
              (sub->fingerprint ? "fingerprint" : "withheld");
    }
    if (!root.ok()) text += "|" + error_record(root.error()).dump();
    return text;
  });
  // The first part reads as one unreadable folder, one file (ok.md) and no fingerprint, because a
  // scan with a gap cannot vouch for the whole tree. The locked root, in contrast, fails outright,
  // and 13 is EACCES.
  EXPECT_EQ(out, R"js(1 1 withheld|{"error_type":"root_unreadable","message":"Permission denied (os error 13)"})js");
}

TEST_F(ScanDiskTest, NamesThatAreNotUtf8AreDecodedLeniently) {
  // The byte FF cannot occur in UTF-8. In the results it becomes U+FFFD, the bytes EF BF BD, so
  // the reported path is no longer the name on disk.
  put("tree/bad\xFFname.md", "x");
  auto r = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0].name, "bad\xEF\xBF\xBDname.md");
  EXPECT_EQ(r->files[0].abs_path, dir + "/tree/bad\xEF\xBF\xBDname.md");
  EXPECT_GT(r->files[0].mtime_ms, 0);  // the status was read by the real bytes
  auto listed = fs_read_dir_sync(env, dir + "/tree", std::nullopt, std::nullopt);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_GT(*listed.value()[0].mtime_ms, 0);
}

TEST_F(ScanDiskTest, AFifoNeverBlocksAWorker) {
  put("tree/a.md", "a");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((dir + "/tree/.gitignore").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir + "/tree/pipe.md").c_str(), 0644), 0);
  auto r = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->gitignore_content);  // a .gitignore that is no file is unknown
  EXPECT_FALSE(r->fingerprint);
  EXPECT_EQ(r->files.size(), 1u);  // the FIFO is no document
  // Reading the document directly must refuse the FIFO as well, without relying on the scan to
  // have left it out.
  auto doc = read_index_document(env, dir + "/tree/pipe.md", 10);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().detail(), "path is not a regular file");
}

TEST_F(ScanDiskTest, FingerprintFollowsRealTimes) {
  put("tree/a.md", "a");
  put("tree/b.txt", "b");
  auto first = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr)->fingerprint;
  ASSERT_TRUE(first);
  EXPECT_EQ(fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr)->fingerprint, first);
  // The first entry leaves the access time alone; the second sets the modification time to
  // 1,600,000,000 s and 5 ns.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/tree/b.txt").c_str(), times, 0), 0);
  // b.txt has no tracked extension, so its new time must not show in the fingerprint, while the
  // same change to a.md below must.
  EXPECT_EQ(fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr)->fingerprint, first);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/tree/a.md").c_str(), times, 0), 0);
  auto touched = fs_scan_tree_sync(env, dir + "/tree", md_config(), nullptr);
  EXPECT_NE(touched->fingerprint, first);
  // Seconds times 1000 gives 1.6e12 ms. The 5 ns are 0.000005 ms, too little for a double of that
  // size to hold, so exact equality works.
  EXPECT_EQ(touched->files[0].mtime_ms, 1'600'000'000'000.0);
}

}  // namespace
}  // namespace app_lib::fs
