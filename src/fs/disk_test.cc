// The file module against the real disk (a temporary folder), for what only
// the kernel can show: atomic replacement seen by other readers, flock held
// by another process, links, renameat2, and saves killed part way.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "fs/export_file.h"
#include "fs/file_ops.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "fs/text_file.h"
#include "shell/fs_posix.h"
#include "testing/disk_env.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::DiskEnv;

// Gives each test a fresh temporary folder and removes it afterwards, so a test may count the
// names in it and find nothing left by another.
class DiskTest : public ::testing::Test {
 protected:
  DiskTest() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/pellimar-fs-XXXXXX";
    dir = mkdtemp(tmpl);
    note = dir + "/note.md";
    reset_text_save_log_flags();
  }
  ~DiskTest() override { std::filesystem::remove_all(dir); }

  static void put(const std::string& path, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the bytes have reached the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << data;
  }
  // Opens the path anew on each call, so it sees whichever file holds the name at that moment. A
  // file that cannot be opened reads as an empty string.
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Describes the name itself and does not follow a link, which the tests need to see that a link
  // is still a link.
  static struct stat lstat_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    // Directory order is unspecified; sorting makes the exact comparisons possible.
    std::sort(out.begin(), out.end());
    return out;
  }

  DiskEnv env;
  std::string dir, note;
};

TEST_F(DiskTest, SaveReplacesTheFileAndKeepsModeGroupAndUserAttributes) {
  put(note, "old");
  ASSERT_EQ(::chmod(note.c_str(), 0640), 0);
  const gid_t group = ::getegid() == 0 ? 100 : ::getegid();  // root may pick any group
  // An owner of -1 leaves the owner as it is, so the group alone changes.
  ASSERT_EQ(::chown(note.c_str(), static_cast<uid_t>(-1), group), 0);
  // Some file systems refuse user attributes; the attribute check below is then left out instead
  // of failing.
  const bool xattrs = ::setxattr(note.c_str(), "user.pellimar-test", "blue", 4, 0) == 0;
  const ino_t before = lstat_of(note).st_ino;

  auto ms = fs_write_text_file_sync(env, note, "new text");
  ASSERT_TRUE(ms.ok()) << ms.error().detail();
  EXPECT_EQ(get(note), "new text");
  struct stat st = lstat_of(note);
  EXPECT_NE(st.st_ino, before);  // replaced, not rewritten
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  // The save returns whole milliseconds. The integer division cuts the rest off: 5 s and 123456789
  // ns give 5123.
  EXPECT_EQ(*ms, static_cast<double>(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000));
  if (xattrs) {
    char value[8] = {};
    // The call returns the length of the value, 4 bytes. The zeroed buffer supplies the terminator
    // that the string comparison needs.
    EXPECT_EQ(::getxattr(note.c_str(), "user.pellimar-test", value, sizeof value), 4);
    EXPECT_STREQ(value, "blue");
  }
  // A staging file left behind would show up here as a second name.
  EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
}

TEST_F(DiskTest, AReaderNeverSeesAPartialFile) {
  // Each text is one letter repeated for 1 MiB, so a cut, empty or mixed read equals neither of
  // them.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  put(note, a);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = get(note);
      ++reads;
      if (seen != a && seen != b) ++torn;
    }
  });
  // Round 0 writes b over the a already on disk, and the rounds then alternate, so every save
  // changes the text.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs_write_text_file_sync(env, note, i % 2 ? a : b).ok());
  // Must come before the join, since the reader loops until it sees this flag.
  done = true;
  reader.join();
  // Without at least one read, a count of zero torn reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(DiskTest, LinkedNotesKeepTheirLinks) {
  // A symbolic link's target is replaced in its own folder; the link stays.
  std::filesystem::create_directories(dir + "/elsewhere");
  put(dir + "/elsewhere/real.md", "old");
  const ino_t target_before = lstat_of(dir + "/elsewhere/real.md").st_ino;
  // A relative target is resolved from the link's own folder, not from the working directory of
  // the test.
  ASSERT_EQ(::symlink("elsewhere/real.md", note.c_str()), 0);
  ASSERT_TRUE(fs_write_text_file_sync(env, note, "through the link").ok());
  EXPECT_TRUE(S_ISLNK(lstat_of(note).st_mode));
  EXPECT_EQ(get(dir + "/elsewhere/real.md"), "through the link");
  EXPECT_NE(lstat_of(dir + "/elsewhere/real.md").st_ino, target_before);
  // One entry means that no staging file was left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/elsewhere"), {}), 1);

  // Hard links are rewritten in place: both names keep one file.
  put(dir + "/one.md", "old and longer");
  ASSERT_EQ(::link((dir + "/one.md").c_str(), (dir + "/two.md").c_str()), 0);
  ASSERT_TRUE(fs_write_text_file_sync(env, dir + "/one.md", "both").ok());
  // The old text has 14 bytes and the new one 4, so equality also shows that the old tail was cut
  // off.
  EXPECT_EQ(get(dir + "/two.md"), "both");
  EXPECT_EQ(lstat_of(dir + "/one.md").st_ino, lstat_of(dir + "/two.md").st_ino);
}

TEST_F(DiskTest, AnotherProcessHoldingTheDirectoryLockFailsTheSave) {
  put(note, "old");
  // The child reports through this pipe once it has tried the lock, so the save below cannot run
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // An flock belongs to the open file description, so the child opens the folder itself. It then
  // sleeps with the lock held until it is killed, and its death releases the lock.
  if (child == 0) {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    bool locked = d >= 0 && ::flock(d, LOCK_EX) == 0;
    (void)!::write(ready[1], locked ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, '1');
  // The result is kept and checked after the child has been killed and reaped, so a failed check
  // does not leave the child asleep with the lock.
  auto r = fs_write_text_file_sync(env, note, "new");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(get(note), "old");
  // Released: the next save goes through.
  EXPECT_TRUE(fs_write_text_file_sync(env, note, "new").ok());
}

TEST_F(DiskTest, AFifoNamedLikeANoteIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(note.c_str(), 0644), 0);
  ::alarm(20);  // a blocking open would wait for a writer forever
  // Should the open block, SIGALRM ends the test process after 20 seconds; once the call has
  // returned, the alarm is cancelled.
  auto r = fs_read_text_file_sync(env, note);
  ::alarm(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "path is not a regular file");
}

TEST_F(DiskTest, ExclusiveRenamesAndLinkFreeOpens) {
  put(dir + "/a.md", "A");
  put(dir + "/b.md", "B");
  FileSystem& fs = env.file_system();
  // The kernel must refuse the taken name b.md and leave its content alone; the free name c.md
  // then succeeds.
  EXPECT_EQ(rename_exclusive(fs, dir + "/a.md", dir + "/b.md", kFileExists, false).error().detail(),
            "file already exists");
  EXPECT_EQ(get(dir + "/b.md"), "B");
  EXPECT_TRUE(rename_exclusive(fs, dir + "/a.md", dir + "/c.md", kFileExists, false).ok());

  std::filesystem::create_directories(dir + "/real/sub");
  put(dir + "/real/sub/x.md", "X");
  ASSERT_EQ(::symlink("real", (dir + "/alias").c_str()), 0);
  EXPECT_TRUE(open_fd(fs, dir + "/real/sub/x.md", kRead | kNoFollowAny).ok());
  // The link is a middle component here, not the last one, and must still be refused. The plain
  // open below follows it.
  EXPECT_EQ(open_fd(fs, dir + "/alias/sub/x.md", kRead | kNoFollowAny).error(), ELOOP);
  EXPECT_TRUE(open_fd(fs, dir + "/alias/sub/x.md", kRead).ok());
  // The existing part resolves through alias to real/sub, and the missing new/y.md is appended as
  // given. The expected value resolves the temporary folder too, in case that lies behind a link.
  EXPECT_EQ(canonical_with_missing_tail(fs, dir + "/alias/sub/new/y.md"),
            std::filesystem::canonical(dir).string() + "/real/sub/new/y.md");
}

TEST_F(DiskTest, ExportReplacesAndLeavesNoStagingFile) {
  put(dir + "/out.pdf", "older");
  ASSERT_TRUE(fs_write_export_file_sync(env, dir + "/out.pdf", "%PDF-1.7").ok());
  EXPECT_EQ(get(dir + "/out.pdf"), "%PDF-1.7");
  EXPECT_EQ(names(), std::vector<std::string>{"out.pdf"});
}

TEST_F(DiskTest, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewText) {
  // Large enough that a save takes a while; the two texts differ in every byte.
  // A symbolic link used to be rewritten in place, and a kill left the new
  // text's head on the old text's tail.
  const std::string a(4 << 20, 'a'), b(4 << 20, 'b');
  std::filesystem::create_directories(dir + "/target");
  const std::string linked = dir + "/linked.md", target = dir + "/target/real.md";
  const std::string twin = dir + "/twin.md", twin_of = dir + "/twin-of.md";
  put(note, a);
  put(target, a);
  put(twin, a);
  ASSERT_EQ(::symlink("target/real.md", linked.c_str()), 0);
  ASSERT_EQ(::link(twin.c_str(), twin_of.c_str()), 0);
  // The text is read back through the holder, not through the saved path, so a save that put a new
  // file in place of the link or the hard link would be noticed.
  struct Case {
    std::string saved, holder;  // the path saved, the file that holds the text
    bool in_place;              // hard links: torn only beside a whole copy
  } cases[] = {{note, note, false}, {linked, target, false}, {twin, twin_of, true}};
  // The fixed seed repeats the same delays of 0 to 40 ms, though where a kill lands in a save
  // still depends on scheduling.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  for (const auto& c : cases) {
    for (int round = 0; round < 12; ++round) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // Saves without end, so the child can leave only by the signal. Alternating the texts
        // makes successive saves differ.
        for (int i = 0;; ++i) (void)fs_write_text_file_sync(env, c.saved, i % 2 ? a : b);
      }
      ::usleep(static_cast<useconds_t>(delay_us(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      // Confirms that the child died by a signal while still saving, not by an exit of its own.
      ASSERT_TRUE(WIFSIGNALED(status));
      std::string seen = get(c.holder);
      bool whole = seen == a || seen == b;
      // A hard-linked file is written in place and may be torn by the kill. That is accepted only
      // while the staging file beside it holds one complete text to recover from.
      if (!whole && c.in_place) {
        std::string copy = get(staging_path(c.saved));
        whole = copy == a || copy == b;
      }
      ASSERT_TRUE(whole) << c.saved << ", round " << round << ": " << seen.size() << " bytes";
      ASSERT_TRUE(S_ISLNK(lstat_of(linked).st_mode));
    }
    // A staging file the kill left behind is gone after the next save.
    ASSERT_TRUE(fs_write_text_file_sync(env, c.saved, "done").ok());
  }
  // The names are in byte order, where the hyphen sorts before the dot, so twin-of.md precedes
  // twin.md.
  EXPECT_EQ(names(), (std::vector<std::string>{"linked.md", "note.md", "target", "twin-of.md", "twin.md"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/target"), {}), 1);
}

TEST_F(DiskTest, AnotherOwnersFileIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  put(note, "old");
  ASSERT_EQ(::chown(note.c_str(), 12345, 12345), 0);
  const ino_t before = lstat_of(note).st_ino;
  ASSERT_TRUE(fs_write_text_file_sync(env, note, "new").ok());
  EXPECT_EQ(get(note), "new");
  // The same inode and owner show that the text went into the existing file and that no new file
  // took its name.
  EXPECT_EQ(lstat_of(note).st_ino, before);
  EXPECT_EQ(lstat_of(note).st_uid, 12345u);
}

}  // namespace
}  // namespace app_lib::fs
