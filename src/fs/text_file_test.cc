/*
 * Exercises reading, saving and creating text files against a fake file system, so that errors,
 * races and crashes can be placed at a chosen call. A test sets up files, may arm a fault with
 * fail or a hook with on_call, runs one operation, then checks the text, the metadata, the
 * recorded calls and the log. Saves take one of two routes: a staging file renamed over the note,
 * or a write in place when replacing is refused or would lose something. The log-once flags and
 * the log sink outlive a single file system, so the flags are reset and the sink is removed around
 * the tests that depend on them.
 */
#include "fs/text_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include "core/log.h"
#include "fs/file_ops.h"
#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeEnv;
using testing::FakeFileSystem;
using Op = FakeFileSystem::Op;

// Collects the lines the file module writes to the log.
class LogLines {
 public:
  // The sink keeps a pointer to this object, so the object must stay at the same address while it
  // is installed. Lines from other log targets are dropped, which keeps the counts below exact.
  LogLines() {
    log::set_sink([this](log::Level, std::string_view target, std::string_view line) {
      if (target == "app_lib::fs") lines_.emplace_back(line);
    });
  }
  // Without this the logger would go on calling a lambda whose object is gone.
  ~LogLines() { log::set_sink(nullptr); }
  // Counts matching lines, not matches: a line that holds the text twice adds 1.
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::vector<std::string> lines_;
};

constexpr const char* kNote = "/v/note.md";
// The staging name expected for kNote, written out rather than computed, so a change in how the
// name is derived shows up here. Saves of the same note reuse the name, which is why a test can
// plant a leftover or aim a fault at it in advance.
const std::string kStaging = ".pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp";

class TextFileTest : public ::testing::Test {
 protected:
  // The flags that limit some log lines to one per process survive from test to test. Without the
  // reset, a line already logged by an earlier test would be missing from the counts of a later
  // one.
  TextFileTest() : fs(env.files) { reset_text_save_log_flags(); }
  // Checks only the fixture's own file system. Tests that build a local FakeEnv have to check its
  // descriptors themselves.
  ~TextFileTest() override { EXPECT_EQ(fs.open_descriptors(), 0) << "a descriptor was left open"; }

  // A missing file yields a marker text, so the comparison fails with a readable message instead
  // of reading an empty optional.
  std::string read_back(const std::string& path = kNote) { return fs.contents(path).value_or("<missing>"); }
  int in_place_lines(const LogLines& log, std::string_view reason) {
    return log.count("[fs] local text save uses in-place compatibility branch: " + std::string(reason));
  }

  // Must stay declared before fs: members are initialised in declaration order, and fs refers to a
  // part of env.
  FakeEnv env;
  FakeFileSystem& fs;
};

// --- Reading ---------------------------------------------------------------------

TEST_F(TextFileTest, ReadReturnsTextTimeHashAndFlags) {
  fs.add_file(kNote, "# Title\n");
  auto r = fs_read_text_file_sync(env, kNote);
  ASSERT_TRUE(r.ok()) << r.error().detail();
  EXPECT_EQ(r->content, "# Title\n");
  EXPECT_TRUE(r->stable);
  EXPECT_FALSE(r->lossy);
  EXPECT_EQ(r->hash, content_hash("# Title\n"));
  EXPECT_EQ(r->mtime_ms, modified_ms(fs.stat(kNote, true).value()));
}

// The byte 0xFF is not valid UTF-8 and becomes the three bytes of U+FFFD, so the hash must match
// the decoded text and not the bytes on disk. The literals are split before "b" because a hex
// escape would otherwise take the b as another digit.
TEST_F(TextFileTest, ReadDecodesLossilyAndHashesTheDecodedText) {
  struct Case {
    std::string bytes, content;
    bool lossy;
  } cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b", true},
      {"real \xEF\xBF\xBD kept", "real \xEF\xBF\xBD kept", true},  // U+FFFD in the file also counts
      {"\xEF\xBB\xBFwith bom", "\xEF\xBB\xBFwith bom", false},
  };
  for (const auto& c : cases) {
    fs.add_file(kNote, c.bytes);
    auto r = fs_read_text_file_sync(env, kNote);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->content, c.content);
    EXPECT_EQ(r->lossy, c.lossy);
    EXPECT_EQ(r->hash, content_hash(c.content));
  }
}

TEST_F(TextFileTest, ReadOfAFileBeingAppendedToIsUnstableAfterThreeAttempts) {
  fs.add_file(kNote, "line\n");
  int reads = 0;
  fs.on_call = [&](Op op, const std::string& path) {
    // Despite its name, reads counts status calls on the open file. The first call passes and the
    // later ones append, so calls 2, 3 and 4 each add a line: the third read sees two of them, and
    // the last status already reflects the third.
    if (op == Op::kFstat && path == kNote && reads++ > 0) fs.append(kNote, "more\n");
  };
  auto r = fs_read_text_file_sync(env, kNote);
  // Removes the hook before the checks, so that looking at the file cannot change it again.
  fs.on_call = nullptr;
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->stable);
  // The third read saw two appends; the third status saw one more.
  EXPECT_EQ(r->content, "line\nmore\nmore\n");
  EXPECT_EQ(r->mtime_ms, modified_ms(fs.stat(kNote, true).value()));

  // One change, then quiet: the second attempt is stable.
  fs.add_file(kNote, "line\n");
  // The hook holds this counter by reference, so it must start again from zero. Only the second
  // status call appends now: the first attempt reads "line" and finds the status changed, and the
  // second reads both lines and finds it unchanged.
  reads = 0;
  fs.on_call = [&](Op op, const std::string& path) {
    if (op == Op::kFstat && path == kNote && reads++ == 1) fs.append(kNote, "more\n");
  };
  auto second = fs_read_text_file_sync(env, kNote);
  fs.on_call = nullptr;
  EXPECT_TRUE(second->stable);
  EXPECT_EQ(second->content, "line\nmore\n");
}

// Five bytes pass a limit of 5. With a limit of 4 the fifth byte proves the excess, and that is
// the count reported.
TEST_F(TextFileTest, LimitedReadsStopOneBytePastTheLimit) {
  fs.add_file(kNote, "12345");
  EXPECT_TRUE(read_text_file_limited(env, kNote, 5).ok());
  auto over = read_text_file_limited(env, kNote, 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().detail(), "file exceeds search read byte limit; observed 5 bytes");
}

TEST_F(TextFileTest, ReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  fs.add_fifo("/v/pipe.md");
  fs.add_dir("/v/folder.md");
  fs.add_dir("/v/dir/.gitignore");
  fs.add_fifo("/v/fifo/.gitignore");
  fs.add_symlink("/v/link.md", "/v/pipe.md");
  // The wording depends on the last path component: a directory named .gitignore gets its own
  // message, while another directory gives the system's error 21. A missing .gitignore still gives
  // the plain error 2, so callers can tell absent from unusable.
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/v/pipe.md", "path is not a regular file"},
      {"/v/link.md", "path is not a regular file"},
      {"/v/folder.md", "Is a directory (os error 21)"},
      {"/v/dir/.gitignore", ".gitignore is not a regular file"},
      {"/v/fifo/.gitignore", ".gitignore is not a regular file"},
      {"/v/missing.md", "No such file or directory (os error 2)"},
      {"/v/missing/.gitignore", "No such file or directory (os error 2)"},
      {"/v/../etc/passwd", "path rejected: '..' components are not allowed"},
  };
  // A blocking open of a FIFO would wait for a writer; the fake answers it
  // with EDEADLK instead, so any such open shows up as a wrong message.
  for (const auto& c : cases) {
    auto r = fs_read_text_file_sync(env, c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().detail(), c.message) << c.path;
  }
}

// --- Saving ----------------------------------------------------------------------

TEST_F(TextFileTest, SaveReplacesThroughAStagingFileAndKeepsMetadata) {
  fs.groups.insert(100);
  fs.add_file(kNote, "old text that is longer", 0640);
  fs.set_owner(kNote, 1000, 100);
  fs.put_xattr(kNote, "user.tag", "blue");
  fs.put_xattr(kNote, "system.posix_acl_access", "acl");
  fs.put_xattr(kNote, "security.selinux", "label");  // setting it would be refused
  fs.put_xattr(kNote, "trusted.x", "t");
  LogLines log;

  auto ms = fs_write_text_file_sync(env, kNote, "new");
  ASSERT_TRUE(ms.ok()) << ms.error().detail();
  EXPECT_EQ(read_back(), "new");
  auto st = fs.stat(kNote, true).value();
  EXPECT_EQ(st.mode, 0640u);  // not 0640 & ~umask by accident: the umask would keep it
  EXPECT_EQ(st.gid, 100u);
  EXPECT_EQ(*ms, modified_ms(st));
  auto attrs = fs.xattrs_of(kNote);
  EXPECT_EQ(attrs["user.tag"], "blue");
  EXPECT_EQ(attrs["system.posix_acl_access"], "acl");
  EXPECT_EQ(attrs.count("security.selinux"), 0u);
  EXPECT_EQ(attrs.count("trusted.x"), 0u);
  EXPECT_EQ(fs.names_in("/v"), std::vector<std::string>{"note.md"});  // staging gone
  // Also shows that the security label was skipped and not tried: a refused attribute would have
  // sent the save down the in-place route and logged a line.
  EXPECT_EQ(log.count("in-place compatibility branch"), 0);
  // The replacement came from the staging file and the directory was flushed.
  bool renamed = false, dir_synced = false;
  for (const auto& call : fs.calls) {
    renamed |= call == "rename /v/" + kStaging + " -> /v/note.md";
    // A directory sync counts only once the rename has been seen, since an earlier one would not
    // make the new directory entry durable.
    dir_synced |= renamed && call == "sync /v";
  }
  EXPECT_TRUE(renamed);
  EXPECT_TRUE(dir_synced);
}

TEST_F(TextFileTest, SaveModeIsExactWhateverTheUmask) {
  // This mask would turn 0664 into 0600 at creation, so finding 0664 shows that the mode is set
  // explicitly on the staging file. The default mask in the test above would leave 0640 as it is
  // and could not show this.
  fs.umask = 077;
  fs.add_file(kNote, "old", 0664);
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "new").ok());
  EXPECT_EQ(fs.stat(kNote, true)->mode, 0664u);
}

// Each case saves twice, on two separate file systems in one process. The text must land both
// times, but the reason may be logged only the first time, because the flags belong to the process
// and not to the environment.
TEST_F(TextFileTest, SaveWritesInPlaceForEachReasonAndLogsItOnce) {
  struct Case {
    const char* reason;
    std::function<void(FakeFileSystem&)> setup;
    const char* written;  // where the new text lands
  } cases[] = {
      {"missing target", [](FakeFileSystem& f) { f.add_dir("/v"); }, kNote},
      {"symbolic link",  // dangling: writing through it creates its target
       [](FakeFileSystem& f) {
         f.add_dir("/v");
         f.add_symlink(kNote, "/v/real.md");
       },
       "/v/real.md"},
      {"multiple hard links",
       [](FakeFileSystem& f) {
         // The new text is looked up under the other name. A rename over the note would give the
         // note a new file and leave the twin with "old".
         f.add_file(kNote, "old");
         f.add_hard_link(kNote, "/v/twin.md");
       },
       "/v/twin.md"},
      {"different Unix owner",
       [](FakeFileSystem& f) {
         // Mode 0666 lets a process that does not own the note write it, so the different owner is
         // the only obstacle to replacing it.
         f.add_file(kNote, "old", 0666);
         f.set_owner(kNote, 501, 1000);
       },
       kNote},
      {"staging orphan removal refused",
       [](FakeFileSystem& f) {
         f.add_file(kNote, "old");
         f.fail(Op::kUnlink, EPERM, kStaging);
       },
       kNote},
      {"staging creation refused",
       [](FakeFileSystem& f) {
         f.add_file(kNote, "old");
         f.fail(Op::kOpen, EACCES, kStaging);
       },
       kNote},
      {"metadata preservation refused",
       [](FakeFileSystem& f) {
         f.add_file(kNote, "old");
         f.put_xattr(kNote, "user.a", "1");
         f.fail(Op::kSetXattr, ENOTSUP, "user.a");
       },
       kNote},
      {"replacement refused after bounded retry where applicable",
       [](FakeFileSystem& f) {
         f.add_file(kNote, "old");
         f.fail(Op::kRename, EROFS, kNote);
       },
       kNote},
  };
  for (const auto& c : cases) {
    FakeEnv local;
    // Gives each case a clean set of flags, so its count does not depend on what ran before it.
    reset_text_save_log_flags();
    LogLines log;
    c.setup(local.files);
    auto r = fs_write_text_file_sync(local, kNote, "new");
    ASSERT_TRUE(r.ok()) << c.reason << ": " << r.error().detail();
    EXPECT_EQ(local.files.contents(c.written), "new") << c.reason;
    EXPECT_EQ(*r, modified_ms(local.files.stat(c.written, true).value())) << c.reason;
    EXPECT_FALSE(local.files.exists("/v/" + kStaging)) << c.reason;
    // A link stays a link.
    if (std::string(c.reason) == "symbolic link") {
      EXPECT_TRUE(local.files.stat(kNote, false)->is_symlink());
    }
    // Another save for the same reason, anywhere in the process, is not logged again.
    FakeEnv again;
    c.setup(again.files);
    ASSERT_TRUE(fs_write_text_file_sync(again, kNote, "newer").ok()) << c.reason;
    EXPECT_EQ(again.files.contents(c.written), "newer") << c.reason;
    EXPECT_EQ(in_place_lines(log, c.reason), 1) << c.reason;
    // Together with the check above, this shows that no second reason was logged: one line for
    // this reason and one in total.
    EXPECT_EQ(log.count("in-place compatibility branch"), 1) << c.reason;
    EXPECT_EQ(local.files.open_descriptors(), 0) << c.reason;
  }
}

// Opening a FIFO for writing without blocking gives error 6 when nobody reads from it. The log
// line is still expected, so the choice of route is logged before the open is tried and does not
// depend on its success.
TEST_F(TextFileTest, NonRegularTargetsAreWrittenInPlaceWithOneLogFlag) {
  LogLines log;
  fs.add_fifo(kNote);
  // The FIFO has no reader, so even the in-place open fails instead of blocking.
  auto r = fs_write_text_file_sync(env, kNote, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "No such device or address (os error 6)");
  EXPECT_EQ(in_place_lines(log, "non-regular file"), 1);
}

// Counterpart of the in-place cases: the error code decides, not the call. A staging open that
// fails with EACCES falls back to writing in place, while EMFILE fails the save; a rename behaves
// the same way with EROFS against EXDEV. Falling back on errors such as a full disk would put the
// only good text at risk.
TEST_F(TextFileTest, SaveFailuresThatAreNotRefusalsLeaveTheTargetUnchanged) {
  struct Case {
    Op op;
    int err;
    std::string suffix;
    const char* message;
  } cases[] = {
      {Op::kWrite, ENOSPC, kStaging, "No space left on device (os error 28)"},
      {Op::kSync, EIO, kStaging, "Input/output error (os error 5)"},
      {Op::kOpen, EMFILE, kStaging, "Too many open files (os error 24)"},
      {Op::kRename, EXDEV, kNote, "Invalid cross-device link (os error 18)"},
      {Op::kSetGroup, EIO, kStaging, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    FakeEnv local;
    local.files.add_file(kNote, "old");
    local.files.set_owner(kNote, 1000, 1001);  // so the group is set on the staging file
    local.files.groups.insert(1001);
    local.files.fail(c.op, c.err, c.suffix);
    auto r = fs_write_text_file_sync(local, kNote, "new");
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().detail(), c.message);
    EXPECT_EQ(local.files.contents(kNote), "old") << c.message;
    EXPECT_FALSE(local.files.exists("/v/" + kStaging)) << c.message;
    EXPECT_EQ(local.files.open_descriptors(), 0) << c.message;
  }
}

// A rename needs write permission on the folder, not on the file, so replacing would succeed here
// unless the save checks the note's own mode first.
TEST_F(TextFileTest, ReadOnlyTargetFailsBeforeAnythingIsWritten) {
  fs.add_file(kNote, "old", 0444);
  auto r = fs_write_text_file_sync(env, kNote, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "Permission denied (os error 13)");
  EXPECT_EQ(read_back(), "old");
}

TEST_F(TextFileTest, DirectoryLockHeldElsewhereFailsTheSaveUntouched) {
  fs.add_file(kNote, "old");
  fs.hold_lock_elsewhere("/v");
  auto r = fs_write_text_file_sync(env, kNote, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(read_back(), "old");
  // The lock is waited for three times, each wait twice the last, before the save gives up with
  // error 11. A lock held by someone else fails the save, unlike a lock that the file system does
  // not support.
  EXPECT_EQ(fs.pauses, (std::vector<int>{10, 20, 40}));
}

TEST_F(TextFileTest, UnsupportedDirectoryLockIsLoggedOnceAndTheSaveGoesOn) {
  LogLines log;
  fs.add_file(kNote, "old");
  // The fault is armed for two calls, one per save, so the second save meets it too and the count
  // of 1 below tests the log-once flag.
  fs.fail(Op::kLock, ENOLCK, "/v", 2);
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "one").ok());
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "two").ok());
  EXPECT_EQ(read_back(), "two");
  EXPECT_EQ(log.count("[fs] local text save continues without cross-process directory lock"), 1);
}

TEST_F(TextFileTest, DirectorySyncFailureIsAWarningEveryTime) {
  LogLines log;
  fs.add_file(kNote, "old");
  // By the time the directory is synced the rename has happened, so the save reports success and
  // only warns. This warning has no log-once flag: two saves give two lines. The path is matched
  // by its ending, so "/v" does not catch syncs of files inside the folder.
  fs.fail(Op::kSync, EIO, "/v", 2);
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "one").ok());
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "two").ok());
  EXPECT_EQ(read_back(), "two");
  EXPECT_EQ(log.count("[fs] local text save replaced the file but could not sync its directory"), 2);
}

TEST_F(TextFileTest, SaveRemovesAStagingFileLeftByACrash) {
  fs.add_file(kNote, "old");
  // The leftover sits under the very name that the next save needs for its own staging file, so it
  // has to be removed first.
  fs.add_file("/v/" + kStaging, "half a save");
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "new").ok());
  EXPECT_EQ(read_back(), "new");
  EXPECT_EQ(fs.names_in("/v"), std::vector<std::string>{"note.md"});
}

TEST_F(TextFileTest, ParentComponentsAreRefusedBeforeTheDisk) {
  auto r = fs_write_text_file_sync(env, "/v/../x.md", "x");
  EXPECT_EQ(r.error().detail(), "path rejected: '..' components are not allowed");
  // An empty call list shows that the path is refused from its text alone, before the file system
  // is touched.
  EXPECT_TRUE(fs.calls.empty());
}

// Unlike the dangling link above, a link to an existing regular file does not force a write in
// place. The save resolves the link, folders included, and replaces the file at its end, so both
// the note and the folder alias must still be links afterwards.
TEST_F(TextFileTest, SymlinkedNoteIsReplacedBesideItsTargetAndStaysALink) {
  // The link lives in one folder, its target (through a linked folder) in another.
  fs.add_file("/w/real/target.md", "old text", 0640);
  fs.put_xattr("/w/real/target.md", "user.tag", "blue");
  fs.add_symlink("/w/alias", "/w/real");
  fs.add_symlink(kNote, "/w/alias/target.md");
  const uint64_t old_ino = fs.stat("/w/real/target.md", true)->ino;
  LogLines log;

  auto ms = fs_write_text_file_sync(env, kNote, "new text");
  ASSERT_TRUE(ms.ok()) << ms.error().detail();
  EXPECT_TRUE(fs.stat(kNote, false)->is_symlink());
  EXPECT_TRUE(fs.stat("/w/alias", false)->is_symlink());
  EXPECT_EQ(fs.contents("/w/real/target.md"), "new text");
  auto st = fs.stat("/w/real/target.md", true).value();
  EXPECT_NE(st.ino, old_ino);  // replaced, not rewritten in place
  EXPECT_EQ(st.mode, 0640u);
  EXPECT_EQ(fs.xattrs_of("/w/real/target.md")["user.tag"], "blue");
  EXPECT_EQ(*ms, modified_ms(st));
  EXPECT_EQ(fs.names_in("/w/real"), std::vector<std::string>{"target.md"});
  EXPECT_EQ(fs.names_in("/v"), std::vector<std::string>{"note.md"});
  EXPECT_EQ(log.count("in-place compatibility branch"), 0);
  // The staging file was made in the target's own folder, so the rename stays on its volume.
  bool staged_beside_target = false;
  // Matches the start of the recorded call only, so the rest of the staging name is left open. The
  // folder must be the resolved /w/real, not /w/alias and not the link's own /v.
  for (const auto& call : fs.calls)
    staged_beside_target |= call.rfind("rename /w/real/.pellimarsyncd-tmp-pl-", 0) == 0;
  EXPECT_TRUE(staged_beside_target);

  // A link to a hard-linked file is written in place, through the link.
  fs.add_hard_link("/w/real/target.md", "/w/real/twin.md");
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "both names").ok());
  EXPECT_EQ(fs.contents("/w/real/twin.md"), "both names");
  EXPECT_EQ(in_place_lines(log, "multiple hard links"), 1);
}

TEST_F(TextFileTest, InPlaceWritesKeepAFlushedCopyUntilTheNoteIsFlushed) {
  fs.add_file(kNote, "old text");
  fs.add_hard_link(kNote, "/v/twin.md");
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "new text").ok());
  EXPECT_EQ(fs.contents("/v/twin.md"), "new text");
  EXPECT_EQ(fs.names_in("/v"), (std::vector<std::string>{"note.md", "twin.md"}));
  // Order of the calls: the copy is whole and flushed before the note's first
  // byte changes, and removed only after the note is flushed.
  std::vector<std::string> order;
  // Keeps the four kinds of call that matter and folds repeats in a row into one, so the number of
  // chunks a write is split into does not affect the result.
  for (const auto& call : fs.calls) {
    if (call == "sync /v/" + kStaging || call == "write /v/note.md" || call == "sync /v/note.md" ||
        call == "unlink /v/" + kStaging)
      if (order.empty() || order.back() != call) order.push_back(call);
  }
  // The first unlink clears a possible leftover before the copy is made; the last one removes the
  // copy itself.
  EXPECT_EQ(order, (std::vector<std::string>{"unlink /v/" + kStaging, "sync /v/" + kStaging, "write /v/note.md",
                                             "sync /v/note.md", "unlink /v/" + kStaging}));
}

TEST_F(TextFileTest, InPlaceCopyFailuresFailTheSaveUntouchedUnlessTheFolderRefusesIt) {
  struct Case {
    Op op;
    int err;
    bool saved;
  } cases[] = {
      {Op::kWrite, ENOSPC, false},  // no room for the copy: the note stays as it was
      {Op::kSync, EIO, false},
      {Op::kOpen, EACCES, true},    // a folder that refuses new files: in place, as the only way
  };
  // The foreign owner rules out replacing, so here the staging name is used only for the rescue
  // copy. The fault is armed for three calls, so that a repeated attempt at the copy would fail as
  // well.
  for (const auto& c : cases) {
    FakeEnv local;
    local.files.add_file(kNote, "old", 0666);  // another owner's note that we may write
    local.files.set_owner(kNote, 501, 1000);
    local.files.fail(c.op, c.err, kStaging, 3);
    auto r = fs_write_text_file_sync(local, kNote, "new");
    EXPECT_EQ(r.ok(), c.saved) << c.err;
    EXPECT_EQ(local.files.contents(kNote), c.saved ? "new" : "old") << c.err;
    EXPECT_FALSE(local.files.exists("/v/" + kStaging)) << c.err;
  }
}

// --- In place ----------------------------------------------------------------------

TEST_F(TextFileTest, FailedInPlaceWriteKeepsThePreviousBytes) {
  // A hard-linked note is written in place; the write dies after 4 bytes.
  const std::string old_text = "the previous text of the note";
  // With 4-byte writes and one skipped, "a ne" reaches the note and the next write fails, leaving
  // it mixed until the old bytes are put back. The fault fires once, so the restoring writes go
  // through. The new text has 24 bytes against 29, so the save must also shorten the file, which
  // is where the second case fails.
  struct Case {
    Op op;
    int skip;
  } cases[] = {{Op::kWrite, 1}, {Op::kTruncate, 0}};
  for (const auto& c : cases) {
    FakeEnv local;
    local.files.add_file(kNote, old_text);
    local.files.add_hard_link(kNote, "/v/twin.md");
    local.files.set_max_write(4);
    local.files.fail(c.op, ENOSPC, kNote, 1, c.skip);
    auto r = fs_write_text_file_sync(local, kNote, "a new and different text");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().detail(), "No space left on device (os error 28)");
    EXPECT_EQ(local.files.contents(kNote), old_text);
    // The twin shows that the old bytes were put back into the same file and not into a new one
    // under the note's name.
    EXPECT_EQ(local.files.contents("/v/twin.md"), old_text);
  }
}

TEST_F(TextFileTest, FailedInPlaceCreationLeavesNoFile) {
  fs.add_dir("/v");
  // A missing note is created in place, so there are no old bytes to return to; after a failed
  // write the new file is removed instead.
  fs.fail(Op::kWrite, EIO, kNote);
  auto r = fs_write_text_file_sync(env, kNote, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs.exists(kNote));
}

TEST_F(TextFileTest, InPlaceShrinksAndReportsUnconfirmedDurability) {
  fs.add_file(kNote, "a much longer previous text");
  fs.add_hard_link(kNote, "/v/twin.md");
  ASSERT_TRUE(fs_write_text_file_sync(env, kNote, "short").ok());
  // The old text has 27 bytes and the new one 5, so without a cut the old tail would follow the
  // new text.
  EXPECT_EQ(read_back(), "short");

  // Once all the bytes are written, a failed sync is reported as an error but not rolled back. The
  // caller must therefore not take this error to mean that the old text is still there.
  fs.fail(Op::kSync, EIO, kNote);
  auto r = fs_write_text_file_sync(env, kNote, "synced?");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(),
            "File bytes were written, but durability could not be confirmed: Input/output error (os error 5)");
  EXPECT_EQ(read_back(), "synced?");
}

// --- Crashes -----------------------------------------------------------------------

TEST_F(TextFileTest, ACrashAtAnyStepLeavesTheOldOrTheNewTextWhole) {
  // Different letters and lengths make a torn or mixed text unequal to both. At 128 bytes per
  // write the new text takes four writes and the old one three, which gives crash points inside
  // the text.
  const std::string old_text(300, 'o'), new_text(500, 'n');
  // Where the note's text lives, and which entries each folder holds when no
  // save is under way. A replaced note must be old or new whole; a note
  // written in place may be torn only while its flushed copy holds the new text.
  struct Case {
    const char* kind;
    std::function<void(FakeFileSystem&)> setup;
    const char* text_at;
    bool in_place;
    std::map<std::string, std::vector<std::string>> folders;
  } cases[] = {
      {"ordinary", [&](FakeFileSystem& f) { f.add_file(kNote, old_text); }, kNote, false,
       {{"/v", {"note.md"}}}},
      {"symbolic link",
       [&](FakeFileSystem& f) {
         f.add_file("/w/real.md", old_text);
         f.add_symlink(kNote, "/w/real.md");
       },
       "/w/real.md", false, {{"/v", {"note.md"}}, {"/w", {"real.md"}}}},
      {"hard links",
       [&](FakeFileSystem& f) {
         f.add_file(kNote, old_text);
         f.add_hard_link(kNote, "/v/twin.md");
       },
       kNote, true, {{"/v", {"note.md", "twin.md"}}}},
      {"other owner",
       [&](FakeFileSystem& f) {
         f.add_file(kNote, old_text, 0666);
         f.set_owner(kNote, 501, 1000);
       },
       kNote, true, {{"/v", {"note.md"}}}},
  };
  // Power cut (unsynced writes dropped) or killed process (all writes kept),
  // at every mutating call of one save.
  for (const auto& c : cases) {
    // The copy lies beside the file that holds the text, which for the link case is not the folder
    // of kNote.
    const std::string copy = staging_path(c.text_at);
    for (bool power_cut : {true, false}) {
      const std::string label = std::string(c.kind) + (power_cut ? ", power cut" : ", kill");
      bool completed = false;
      // Each round starts afresh and freezes the file system one mutating call later than the
      // last. The loop ends with the first round in which the save finishes before the freeze, so
      // the earlier rounds have covered its steps one by one.
      for (int step = 1; !completed; ++step) {
        // Stops the test if the freeze is reached round after round and the loop would not end.
        ASSERT_LT(step, 100) << label;
        FakeEnv local;
        FakeFileSystem& f = local.files;
        c.setup(f);
        f.set_max_write(128);  // several writes per file
        f.freeze_after(step);
        auto r = fs_write_text_file_sync(local, kNote, new_text);
        completed = !f.frozen();
        if (completed) {
          // The result is checked only for a save that ran to its end; what a frozen save returns
          // does not matter, only what it left on disk.
          ASSERT_TRUE(r.ok()) << label;
        }
        if (power_cut) {
          f.crash();
        } else {
          f.kill_process();
        }
        auto text = f.contents(c.text_at);
        // A missing file compares unequal to both texts, so a lost note fails here as well.
        const bool whole = text == old_text || text == new_text;
        // Accepted only for notes written in place, and only if the copy holds the complete new
        // text. A replaced note has no such excuse.
        const bool rescued = c.in_place && f.contents(copy) == new_text;
        ASSERT_TRUE(whole || rescued) << label << " at step " << step << ": "
                                      << (text ? text->substr(0, 20) : "<missing>");
        EXPECT_TRUE(f.stat(kNote, false)->is_symlink() == (std::string(c.kind) == "symbolic link")) << label;
        // The new text is demanded only when a finished save is followed by a kill. After a power
        // cut a finished save has to pass just the whole-or-rescued test above.
        if (completed && !power_cut) {
          EXPECT_EQ(text, new_text) << label;
        }
        // The next save after the crash succeeds and clears any leftover.
        ASSERT_TRUE(fs_write_text_file_sync(local, kNote, "after").ok()) << label << " " << step;
        // Compares complete folder listings, so a leftover staging file or a lost hard link fails
        // the test.
        for (const auto& [folder, names] : c.folders) EXPECT_EQ(f.names_in(folder), names) << label << " " << step;
      }
    }
  }
}

// --- Creating ----------------------------------------------------------------------

TEST_F(TextFileTest, CreateMakesOnlyNewFiles) {
  fs.add_dir("/v/notes");
  fs.add_dir("/outside");
  auto made = fs_create_text_file_sync(env, "/v/notes/new.md", "hi", std::string("/v"));
  ASSERT_TRUE(made.ok()) << made.error().detail();
  EXPECT_EQ(fs.contents("/v/notes/new.md"), "hi");
  EXPECT_EQ(fs.stat("/v/notes/new.md", true)->mode, 0644u);  // 0666 less the umask
  EXPECT_EQ(*made, modified_ms(fs.stat("/v/notes/new.md", true).value()));

  // The root is resolved as well, and a root that does not exist gets its own message, so it
  // cannot be mistaken for a missing parent folder of the file. The '..' rule holds without a root
  // too.
  struct Case {
    const char* path;
    std::optional<std::string> root;
    const char* message;
  } cases[] = {
      {"/v/notes/new.md", std::nullopt, "file already exists"},
      {"/v/missing/new.md", std::nullopt, "No such file or directory (os error 2)"},
      {"/outside/x.md", std::string("/v"), "path escapes the tracked folder"},
      {"/v/notes/x.md", std::string("/nope"), "tracked root could not be resolved: No such file or directory (os error 2)"},
      {"/v/../x.md", std::nullopt, "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    auto r = fs_create_text_file_sync(env, c.path, "other", c.root);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().detail(), c.message) << c.path;
  }
  // The first case tried to write "other" to this path, so the old text shows that a refused
  // create leaves the existing file alone.
  EXPECT_EQ(fs.contents("/v/notes/new.md"), "hi");
  // Without a root there is no containment test.
  EXPECT_TRUE(fs_create_text_file_sync(env, "/outside/free.md", "", std::nullopt).ok());
}

TEST_F(TextFileTest, AFailedCreateLeavesNothingSoARetryCanSucceed) {
  // A full disk used to leave a truncated note behind, and the retry then
  // failed with "file already exists".
  const testing::InjectedFault cases[] = {
      {Op::kWrite, ENOSPC, "No space left on device (os error 28)"},
      {Op::kSync, EIO, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    FakeEnv local;
    local.files.add_dir("/v");
    local.files.set_max_write(2);  // the failure comes after some bytes are down
    // Aimed at the ending of the staging name, which shows that a create also writes there first.
    // For the write case one 2-byte chunk passes and the second fails; the sync case fails at its
    // first call. The fault fires once, so the retry below meets a working disk.
    local.files.fail(c.op, c.err, ".pltmp", 1, c.op == Op::kWrite ? 1 : 0);
    auto r = fs_create_text_file_sync(local, kNote, "a new note", std::string("/v"));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().detail(), c.message);
    // An empty folder means that neither the note nor its staging file was left.
    EXPECT_TRUE(local.files.names_in("/v").empty()) << c.message;
    auto retry = fs_create_text_file_sync(local, kNote, "a new note", std::string("/v"));
    ASSERT_TRUE(retry.ok()) << retry.error().detail();
    EXPECT_EQ(local.files.contents(kNote), "a new note");
    EXPECT_EQ(*retry, modified_ms(local.files.stat(kNote, true).value()));
  }
}

// --- Size limit --------------------------------------------------------------------

TEST_F(TextFileTest, TextOverTheSizeLimitIsNeitherReadNorWritten) {
  {
    const std::string over(kTextFileMaxBytes + 1, 'a');
    fs.add_file("/v/big.md", over);
    // Drops the calls recorded during setup, so that the loop below judges only the read under
    // test.
    fs.calls.clear();
    auto big = fs_read_text_file_sync(env, "/v/big.md");
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().detail(), "text file is larger than the 64 MiB limit");
    // The size from the file's status is enough to refuse it, so no recorded call may start with
    // "read ".
    for (const auto& call : fs.calls) EXPECT_NE(call.rfind("read ", 0), 0u) << "read a file known to be too large";

    fs.add_file(kNote, "small");
    fs.calls.clear();
    EXPECT_EQ(fs_write_text_file_sync(env, kNote, over).error().detail(), "text file is larger than the 64 MiB limit");
    EXPECT_EQ(fs_create_text_file_sync(env, "/v/new.md", over, std::nullopt).error().detail(),
              "text file is larger than the 64 MiB limit");
    // The length of the given text is checked before the first file system call, for saves and
    // creates alike.
    EXPECT_TRUE(fs.calls.empty());
    EXPECT_EQ(read_back(), "small");
  }
  // The status said "small enough", then the file grew: the read stops one
  // byte past the limit (shown with a small limit; the cap works the same way).
  fs.add_file(kNote, "12345");
  // The status shows 5 bytes, which the limit allows, and the hook then adds 5 more just before
  // the bytes are read. The error reports 6 and not 10, because reading stops at the first byte
  // over the limit.
  fs.on_call = [&](Op op, const std::string& path) {
    if (op == Op::kRead && path == kNote) fs.append(kNote, "grown");
  };
  auto grown = read_text_file_limited(env, kNote, 5);
  fs.on_call = nullptr;
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().detail(), "file exceeds search read byte limit; observed 6 bytes");
}

// --- Names that are not UTF-8 --------------------------------------------------------

TEST_F(TextFileTest, ADecodedStandInForANameThatIsNotUtf8IsNeverReadOrWritten) {
  // Listings show the bytes "caf\xE9" as "caf\uFFFD"; that path names nothing,
  // and writing it used to create a second note beside the real one.
  fs.add_file("/v/caf\xE9.md", "latin-1 name");
  fs.add_file("/v/d\xE9/inner.md", "in a latin-1 folder");
  // Same name as the real file, but with the byte E9 replaced by the three bytes of U+FFFD, as a
  // lossy decoding would give it.
  const std::string stand_in = "/v/caf\xEF\xBF\xBD.md";
  const std::string in_folder = "/v/d\xEF\xBF\xBD/inner.md";
  const std::string message(kNameNotUtf8);

  EXPECT_EQ(fs_read_text_file_sync(env, stand_in).error().detail(), message);
  // Here the undecodable name is a parent folder, so the check has to cover the whole path and not
  // just the last component.
  EXPECT_EQ(fs_read_text_file_sync(env, in_folder).error().detail(), message);
  EXPECT_EQ(fs_write_text_file_sync(env, stand_in, "x").error().detail(), message);
  EXPECT_EQ(fs_create_text_file_sync(env, stand_in, "x", std::string("/v")).error().detail(), message);
  EXPECT_EQ(fs_create_dir_all_sync(env, "/v/d\xEF\xBF\xBD", std::nullopt).error().detail(), message);
  // The unchanged listing shows that the refused write, create and folder creation added no entry
  // under the decoded names.
  EXPECT_EQ(fs.names_in("/v"), (std::vector<std::string>{"caf\xE9.md", "d\xE9"}));
  EXPECT_EQ(fs.contents("/v/caf\xE9.md"), "latin-1 name");

  // A name that really holds U+FFFD is an ordinary name, and one without a
  // look-alike beside it may be created.
  fs.add_file("/w/real\xEF\xBF\xBD.md", "fine");
  EXPECT_EQ(fs_read_text_file_sync(env, "/w/real\xEF\xBF\xBD.md")->content, "fine");
  EXPECT_TRUE(fs_write_text_file_sync(env, "/w/real\xEF\xBF\xBD.md", "saved").ok());
  EXPECT_TRUE(fs_create_text_file_sync(env, "/w/new\xEF\xBF\xBD.md", "made", std::nullopt).ok());
  // With no look-alike in the folder, a missing name that holds U+FFFD gives the ordinary error 2.
  // The special message depends on what lies beside the path, not on the character alone.
  EXPECT_EQ(fs_read_text_file_sync(env, "/w/gone\xEF\xBF\xBD.md").error().detail(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace app_lib::fs
