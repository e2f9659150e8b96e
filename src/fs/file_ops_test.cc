/*
 * Runs the workers that move, rename, copy, trash, create and query paths against a fake file
 * system, then checks the exact error text and what is left on disk. The fixture builds the same
 * tree anew for each test, and its destructor checks for open descriptors. Refusals sit in tables
 * whose loop calls the worker once per row; since the full message is compared, a row that breaks
 * several rules also fixes which check wins. Failures that a plain tree cannot produce come from
 * switches on the fake: injected errors, capped writes, an unsupported rename mode and a hook run
 * on calls.
 */
#include "fs/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fs/path_rules.h"
#include "fs/stamps.h"
#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeEnv;
using testing::FakeFileSystem;
using Op = FakeFileSystem::Op;

// Tests plant a file under this name to stand for a save that was cut short, then expect the
// worker that takes a.md away to remove it too.
const std::string kStagingOfA = staging_path("/v/root/a.md");

// A tracked root /v/root with a file, a folder with a note, links in and out,
// and a second root /v/other.
class FileOpsTest : public ::testing::Test {
 protected:
  FileOpsTest() : fs(env.files) {
    fs.add_file("/v/root/a.md", "A");
    fs.add_file("/v/root/dir/b.md", "B");
    fs.add_dir("/v/root/dir/sub");
    // Shares its first letters with /v/root/dir, so a containment test that compares raw string
    // prefixes instead of whole components would be caught.
    fs.add_dir("/v/root/dirx");
    fs.add_file("/v/root/pic.png", "PNG");
    fs.add_file("/v/root/text.txt", "T");
    fs.add_symlink("/v/root/link.md", "/v/root/a.md");
    fs.add_symlink("/v/root/dirlink", "/v/root/dir");
    // The target does not exist, which separates checks that look at the link itself (the name is
    // taken) from those that follow it (nothing is there).
    fs.add_symlink("/v/root/dangling", "/v/root/none");
    // An image name that resolves to a text file, for the rule that the extension of the link
    // alone is not enough.
    fs.add_symlink("/v/root/fake.png", "/v/root/text.txt");
    fs.add_dir("/v/other");
    fs.add_dir("/v/outside");
  }
  // Runs after each test, so a worker that leaks a descriptor on an error path fails even when its
  // message was right.
  ~FileOpsTest() override { EXPECT_EQ(fs.open_descriptors(), 0); }

  // Must stay above `fs`: members are initialised in declaration order, and the reference binds to
  // a member of `env`.
  FakeEnv env;
  FakeFileSystem& fs;
};

// Turns success into "<ok>", so a call that should have been refused shows up as a text mismatch
// and error() is not read from a successful result.
template <typename T>
std::string message(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error().detail();
}

// The rows also pin precedence: moving dir onto itself reports the source rule, not "directory
// already exists". The root itself is refused as a source because it does not lie below itself,
// and a dangling link still occupies the target name.
TEST_F(FileOpsTest, MoveFolderRefusals) {
  struct Case {
    const char* from;
    const char* to;
    const char* to_root;
    const char* message;
  } cases[] = {
      {"/v/root/dir", "/v/root/dir", "/v/root", "move rejected: target is the source"},
      {"/v/root/../x", "/v/root/y", "/v/root", "path rejected: '..' components are not allowed"},
      {"/v/root/dir", "/v/root/../y", "/v/root", "path rejected: '..' components are not allowed"},
      {"/v/root/missing", "/v/root/y", "/v/root", "No such file or directory (os error 2)"},
      {"/v/root/a.md", "/v/root/y", "/v/root", "move rejected: source is not a directory"},
      {"/v/root/dirlink", "/v/root/y", "/v/root", "move rejected: source is not a directory"},
      {"/v/root", "/v/other/root", "/v/other", "path escapes the tracked folder"},  // the root itself
      {"/v/root/dir", "/v/outside/dir", "/v/root", "path escapes the tracked folder"},
      {"/v/root/dir", "/v/root/dir/sub/dir", "/v/root", "move rejected: cannot move a folder into its own descendant"},
      {"/v/root/dir", "/v/root/dir/dir", "/v/root", "move rejected: cannot move a folder into its own descendant"},
      {"/v/root/dir", "/v/root/dirx", "/v/root", "directory already exists"},
      {"/v/root/dir", "/v/root/dangling", "/v/root", "directory already exists"},
      {"/", "/v/x", "/v/root", "path has no parent directory"},
  };
  // The source root is the same for all rows; only the target root varies, as a move may cross
  // from one tracked folder to another.
  for (const auto& c : cases) {
    EXPECT_EQ(message(fs_move_dir_sync(env, c.from, c.to, "/v/root", c.to_root)), c.message)
        << c.from << " -> " << c.to;
  }
  // After all the refusals the folder must still be in its old place with its note.
  EXPECT_TRUE(fs.exists("/v/root/dir/b.md"));
}

// "/v/root/dirx/dir" begins with the characters "/v/root/dir" but is no descendant of it, so the
// move must pass. The second move then takes the folder into the other root.
TEST_F(FileOpsTest, MoveFolderIntoASiblingWithTheSamePrefix) {
  ASSERT_TRUE(fs_move_dir_sync(env, "/v/root/dir", "/v/root/dirx/dir", "/v/root", "/v/root").ok());
  EXPECT_EQ(fs.contents("/v/root/dirx/dir/b.md"), "B");
  ASSERT_TRUE(fs_move_dir_sync(env, "/v/root/dirx/dir", "/v/other/dir", "/v/root", "/v/other").ok());
  EXPECT_EQ(fs.contents("/v/other/dir/b.md"), "B");
}

TEST_F(FileOpsTest, MoveAndRenameFilesReturnTheTimeAndClearStagingLeftovers) {
  fs.add_file(kStagingOfA, "interrupted save");
  auto moved = fs_move_file_sync(env, "/v/root/a.md", "/v/other/a.md", "/v/root", "/v/other");
  ASSERT_TRUE(moved.ok()) << message(moved);
  // The returned time must be that of the file at its new path, in the same milliseconds that
  // modified_ms derives from a status read.
  EXPECT_EQ(*moved, modified_ms(fs.stat("/v/other/a.md", true).value()));
  EXPECT_FALSE(fs.exists("/v/root/a.md"));
  EXPECT_FALSE(fs.exists(kStagingOfA));

  // The first leftover is gone by now, so a new one is planted beside the file's current name; the
  // rename has to clear the one belonging to the old name, a.md.
  fs.add_file(staging_path("/v/other/a.md"), "interrupted save");
  auto renamed = fs_rename_file_sync(env, "/v/other/a.md", "/v/other/A.md");  // case-only rename
  ASSERT_TRUE(renamed.ok()) << message(renamed);
  EXPECT_EQ(fs.contents("/v/other/A.md"), "A");
  EXPECT_FALSE(fs.exists(staging_path("/v/other/a.md")));
}

// link.md points to a regular file and is still refused, so the source's kind is read without
// following links. A dangling link as target counts as an existing file.
TEST_F(FileOpsTest, MoveFileRefusals) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"/v/root/a.md", "/v/root/a.md", "move rejected: target is the source"},
      {"/v/root/link.md", "/v/root/x.md", "move rejected: source is not a regular file"},
      {"/v/root/dir", "/v/root/x.md", "move rejected: source is not a regular file"},
      {"/v/root/a.md", "/v/outside/a.md", "path escapes the tracked folder"},
      {"/v/root/a.md", "/v/root/dir/b.md", "file already exists"},
      {"/v/root/a.md", "/v/root/dangling", "file already exists"},
      {"/v/root/none.md", "/v/root/x.md", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(fs_move_file_sync(env, c.from, c.to, "/v/root", "/v/root")), c.message) << c.from;
  // The row that aimed at b.md must not have replaced its contents.
  EXPECT_EQ(fs.contents("/v/root/dir/b.md"), "B");
}

// Parents appear in the message as Some("...") or None; "/" has no parent, hence None. Renaming
// /v/root to /v/root2 passes the same-directory rule, since both parents are /v, and is stopped
// only by the rule about the root itself.
TEST_F(FileOpsTest, RenameRefusals) {
  struct Case {
    bool folder;
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {true, "/v/root/dir", "/v/other/dir2",
       "rename rejected: source and target must be in the same directory (source parent "
       "Some(\"/v/root\"), target parent Some(\"/v/other\"))"},
      {false, "/v/root/a.md", "/v/root/dir/a.md",
       "rename rejected: source and target must be in the same directory (source parent "
       "Some(\"/v/root\"), target parent Some(\"/v/root/dir\"))"},
      {false, "/", "/x", "rename rejected: source and target must be in the same directory (source parent "
                         "None, target parent Some(\"/\"))"},
      {true, "/v/root/dir", "/v/root/dir", "rename rejected: target is the source"},
      {true, "/v/root/a.md", "/v/root/b", "rename rejected: source is not a directory"},
      {true, "/v/root", "/v/root2", "rename rejected: the tracked root itself cannot be renamed"},
      {true, "/v/root/dir", "/v/root/dirx", "directory already exists"},
      {false, "/v/root/a.md", "/v/root/pic.png", "file already exists"},
      {false, "/v/root/a.md", "/v/root/a.md", "rename rejected: target is the source"},
      {false, "/v/root/../a.md", "/v/root/b.md", "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    // Only the folder worker takes a root, so the flag picks the call as well as the expected
    // wording.
    std::string got = c.folder ? message(fs_rename_dir_sync(env, c.from, c.to, "/v/root"))
                               : message(fs_rename_file_sync(env, c.from, c.to));
    EXPECT_EQ(got, c.message) << c.from << " -> " << c.to;
  }
  // A root that does not exist cannot be resolved, and the message puts its own prefix before the
  // OS text.
  EXPECT_EQ(message(fs_rename_dir_sync(env, "/v/root/dir", "/v/root/d2", "/v/none")),
            "tracked root could not be resolved: No such file or directory (os error 2)");
  // Succeeds only if the refused renames above left the folder where it was.
  ASSERT_TRUE(fs_rename_dir_sync(env, "/v/root/dir", "/v/root/renamed", "/v/root").ok());
  EXPECT_EQ(fs.contents("/v/root/renamed/b.md"), "B");
}

TEST_F(FileOpsTest, ExclusiveRenameWithoutVolumeSupport) {
  fs.set_noreplace_unsupported(true);
  // Files move by link + unlink and still never replace anything.
  ASSERT_TRUE(fs_rename_file_sync(env, "/v/root/a.md", "/v/root/c.md").ok());
  EXPECT_EQ(fs.contents("/v/root/c.md"), "A");
  EXPECT_FALSE(fs.exists("/v/root/a.md"));
  // A target that appears between the checks and the rename survives.
  fs.on_call = [&](Op op, const std::string&) {
    // The hook fires at the attempted exclusive rename, so the file appears before the fallback
    // tries to link. The link then finds the name taken, which must yield the caller's exists
    // message.
    if (op == Op::kRenameNoReplace) fs.add_file("/v/root/late.md", "someone else's");
  };
  EXPECT_EQ(message(rename_exclusive(fs, "/v/root/c.md", "/v/root/late.md", kFileExists, false)),
            "file already exists");
  // Cleared so that the folder rename below does not create late.md again.
  fs.on_call = nullptr;
  EXPECT_EQ(fs.contents("/v/root/late.md"), "someone else's");
  EXPECT_EQ(fs.contents("/v/root/c.md"), "A");
  // Folders cannot be linked: refused with the OS text, nothing moved.
  EXPECT_EQ(message(fs_rename_dir_sync(env, "/v/root/dir", "/v/root/d2", "/v/root")),
            "Invalid argument (os error 22)");
  EXPECT_TRUE(fs.exists("/v/root/dir/b.md"));
  // The explicit length of 11 keeps the NUL inside the string: nine characters of "/v/root/a", the
  // NUL and "b". Built from the literal alone, the string would end after nine and the check would
  // not be reached.
  EXPECT_EQ(message(rename_exclusive(fs, std::string("/v/root/a\0b", 11), "/v/root/x", kFileExists, false)),
            "move rejected: path contains an interior NUL byte");
}

// The first path would end up inside the root once resolved, yet it is refused: the `..` rule
// looks at the path as written.
TEST_F(FileOpsTest, CopyImageIntoTheRootLeavesNothingPartialOnFailure) {
  fs.add_file("/v/outside/photo.jpg", std::string(20000, 'j'));
  EXPECT_EQ(message(fs_copy_file_sync(env, "/v/outside/photo.jpg", "/v/root/note.assets/../x.jpg", "/v/root")),
            "path rejected: '..' components are not allowed");
  fs.add_dir("/v/root/note.assets");
  ASSERT_TRUE(fs_copy_file_sync(env, "/v/outside/photo.jpg", "/v/root/note.assets/p.jpg", "/v/root").ok());
  EXPECT_EQ(fs.contents("/v/root/note.assets/p.jpg"), std::string(20000, 'j'));
  // The exact listing shows that the staging sibling is gone after success as well.
  EXPECT_EQ(fs.names_in("/v/root/note.assets"), std::vector<std::string>{"p.jpg"});

  // The write dies half way: no destination, no staging file.
  fs.set_max_write(8192);
  // With writes capped at 8192 bytes, 20000 bytes need at least three calls (8192, 8192 and 3616),
  // which lets an error strike after part of the data is in the staging file.
  fs.fail(Op::kWrite, ENOSPC, "", 1, 1);
  EXPECT_EQ(message(fs_copy_file_sync(env, "/v/outside/photo.jpg", "/v/root/note.assets/q.jpg", "/v/root")),
            "No space left on device (os error 28)");
  EXPECT_EQ(fs.names_in("/v/root/note.assets"), std::vector<std::string>{"p.jpg"});
}

// Both names must be images, and for a link the resolved file counts too. The pipe has an image
// name but is refused for its kind; reading a pipe that has no writer could block.
TEST_F(FileOpsTest, CopyRefusals) {
  fs.add_fifo("/v/outside/pipe.png");
  struct Case {
    const char* src;
    const char* dest;
    const char* message;
  } cases[] = {
      {"/v/root/text.txt", "/v/root/t.png", "only image files may be copied here"},
      {"/v/root/pic.png", "/v/root/t.txt", "only image files may be copied here"},
      {"/v/root/fake.png", "/v/root/t.png", "only image files may be copied here"},  // link to a text file
      {"/v/outside/pipe.png", "/v/root/t.png", "only regular image files may be copied"},
      {"/v/root/none.png", "/v/root/t.png", "No such file or directory (os error 2)"},
      {"/v/root/pic.png", "/v/outside/t.png", "path escapes the tracked folder"},
      {"/v/root/pic.png", "/v/root/pic.png", "file already exists"},
      {"/v/root/pic.png", "//srv/share/t.png", "network and device image paths are not allowed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(fs_copy_file_sync(env, c.src, c.dest, "/v/root")), c.message) << c.src << " -> " << c.dest;
  // Four rows aimed at this name, and none of them may have created it.
  EXPECT_FALSE(fs.exists("/v/root/t.png"));
}

TEST_F(FileOpsTest, TrashFilesAndFolders) {
  // A link to a file passes the kind test (its status follows the link).
  ASSERT_TRUE(fs_trash_file_sync(env, "/v/root/link.md").ok());
  fs.add_file(kStagingOfA, "interrupted save");
  ASSERT_TRUE(fs_trash_file_sync(env, "/v/root/a.md").ok());
  EXPECT_FALSE(fs.exists(kStagingOfA));
  ASSERT_TRUE(fs_trash_dir_sync(env, "/v/root/dir", "/v/root").ok());
  // The link is recorded under its own path, and a.md could still be trashed after it, so trashing
  // a link takes the link and not its target.
  EXPECT_EQ(fs.trashed, (std::vector<std::string>{"/v/root/link.md", "/v/root/a.md", "/v/root/dir"}));

  // The root column matters to folder rows only; the file worker takes no root.
  struct Case {
    bool folder;
    const char* path;
    const char* root;
    const char* message;
  } cases[] = {
      {true, "/v/root", "/v/root", "trash rejected: the tracked root itself cannot be trashed"},
      {true, "/v/root/dirx", "/v/other", "path escapes the tracked folder"},
      {true, "/v/root/pic.png", "/v/root", "trash rejected: only a directory may be trashed with fs_trash_dir"},
      {true, "/v/root/dirx", "/v/none", "tracked root could not be resolved: No such file or directory (os error 2)"},
      {false, "/v/root/dirx", "", "trash rejected: only regular files may be moved to the Trash"},
      {false, "/v/root/../x", "", "path rejected: '..' components are not allowed"},
      {false, "/v/root/gone.md", "", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    std::string got = c.folder ? message(fs_trash_dir_sync(env, c.path, c.root))
                               : message(fs_trash_file_sync(env, c.path));
    EXPECT_EQ(got, c.message) << c.path;
  }
  // The Trash's own failure text passes through.
  fs.fail(Op::kTrash, EIO);
  // EIO is 5 on Linux. The text comes from the Trash facility, so it lacks the "(os error N)"
  // ending of ordinary system failures.
  EXPECT_EQ(message(fs_trash_file_sync(env, "/v/root/pic.png")), "Unable to trash file: error 5");
}

TEST_F(FileOpsTest, CreateFolders) {
  // Neither "new" nor "deeper" exists yet, so one call has to create both.
  ASSERT_TRUE(fs_create_dir_all_sync(env, "/v/root/new/deeper", std::string("/v/root")).ok());
  EXPECT_TRUE(fs.stat("/v/root/new/deeper", true)->is_directory());
  EXPECT_TRUE(fs_create_dir_all_sync(env, "/v/root/new/deeper", std::string("/v/root")).ok());  // exists: fine
  // Without a root the guard is skipped, and a folder outside the tracked one may be created.
  EXPECT_TRUE(fs_create_dir_all_sync(env, "/v/outside/free", std::nullopt).ok());
  EXPECT_EQ(message(fs_create_dir_all_sync(env, "/v/outside/x", std::string("/v/root"))),
            "path escapes the tracked folder");
  // An existing folder is accepted, but a file of that name is an error; a file in the middle of
  // the path gives ENOTDIR instead.
  EXPECT_EQ(message(fs_create_dir_all_sync(env, "/v/root/a.md", std::nullopt)), "File exists (os error 17)");
  EXPECT_EQ(message(fs_create_dir_all_sync(env, "/v/root/a.md/x", std::nullopt)),
            "Not a directory (os error 20)");
}

TEST_F(FileOpsTest, CanonicalFormsAndPresence) {
  // The part that exists is resolved (dirlink becomes dir) and the missing tail new/x.md is kept
  // as written. With the flag set to true, the path must exist and be a folder.
  EXPECT_EQ(fs_canonicalize_sync(env, "/v/root/dirlink/new/x.md", false).value(), "/v/root/dir/new/x.md");
  EXPECT_EQ(fs_canonicalize_sync(env, "/v/root/dirlink", true).value(), "/v/root/dir");
  EXPECT_EQ(message(fs_canonicalize_sync(env, "/v/root/a.md", true)), "path is not a directory");
  EXPECT_EQ(message(fs_canonicalize_sync(env, "/v/root/none", true)), "No such file or directory (os error 2)");
  EXPECT_EQ(message(fs_canonicalize_sync(env, "relative/x", false)), "path could not be canonicalized");
  EXPECT_EQ(message(fs_canonicalize_sync(env, "/v/../x", false)), "path rejected: '..' components are not allowed");
  // The byte 0xff cannot occur in valid UTF-8, so the resolved path is refused, not returned
  // altered.
  fs.add_dir("/v/root/bad\xff");
  EXPECT_EQ(message(fs_canonicalize_sync(env, "/v/root/bad\xff/x", false)),
            "path could not be canonicalized: not valid UTF-8");

  // Answers come back in input order. True needs a regular file whose path is already in canonical
  // form: the link and the doubled slash both reach a.md but are spelled differently from it, so
  // they give false.
  auto present = fs_canonical_files_present_sync(
      env, {"/v/root/a.md", "/v/root/link.md", "/v/root//a.md", "/v/root/A.md", "/v/root/dir", "/v/root/gone"});
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present.value(), (std::vector<bool>{true, false, false, false, false, false}));
  // One path with `..` fails the whole batch, even though the path before it is fine.
  EXPECT_EQ(message(fs_canonical_files_present_sync(env, {"/v/root/a.md", "/v/../a.md"})),
            "path rejected: '..' components are not allowed");
}

// The general probe answers "0" where the two typed probes return an error, as for a path below a
// file or one with `..`. A path that is simply missing gives "0" in all three.
TEST_F(FileOpsTest, ExistenceProbes) {
  struct Case {
    const char* path;
    std::string path_exists, dir_exists, file_exists;
  } cases[] = {
      {"/v/root/a.md", "1", "0", "1"},
      {"/v/root/dir", "1", "1", "0"},
      {"/v/root/link.md", "1", "0", "1"},   // links are followed
      {"/v/root/dangling", "0", "0", "0"},  // a dangling link does not exist
      {"/v/root/none", "0", "0", "0"},
      {"/v/root/a.md/x", "0", "Not a directory (os error 20)", "Not a directory (os error 20)"},
      {"/v/root/../root/a.md", "0", "path rejected: '..' components are not allowed",
       "path rejected: '..' components are not allowed"},
  };
  // Folds yes, no and error text into one string, so a table column can hold any of the three.
  auto show = [](const Result<bool>& r) { return r.ok() ? std::string(r.value() ? "1" : "0") : r.error().detail(); };
  for (const auto& c : cases) {
    EXPECT_EQ(show(fs_path_exists_sync(env, c.path)), c.path_exists) << c.path;
    EXPECT_EQ(show(fs_dir_exists_sync(env, c.path)), c.dir_exists) << c.path;
    EXPECT_EQ(show(fs_file_exists_sync(env, c.path)), c.file_exists) << c.path;
  }
}

}  // namespace
}  // namespace app_lib::fs
