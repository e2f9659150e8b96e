/*
 * Checks the export writer on a fake file system, where the order of calls can be read back and
 * single operations made to fail. The write helper reduces a result to "<ok>" or the error text,
 * so the cases are plain tables of path or fault and expected string. Between them the tests cover
 * which names are accepted, the order of the final steps, and what remains in the folder after a
 * failure.
 */
#include "fs/export_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeEnv;
using testing::FakeFileSystem;
using Op = FakeFileSystem::Op;

class ExportFileTest : public ::testing::Test {
 protected:
  ExportFileTest() : fs(env.files) { fs.add_dir("/home/u/Downloads"); }
  // Runs after each test, so a descriptor left open on a success or an error path fails that test.
  ~ExportFileTest() override { EXPECT_EQ(fs.open_descriptors(), 0); }
  std::string write(const std::string& path, const std::string& bytes = "%PDF") {
    auto r = fs_write_export_file_sync(env, path, bytes);
    return r.ok() ? "<ok>" : r.error().detail();
  }
  // Must be declared before fs, which is bound to its files member during construction.
  FakeEnv env;
  FakeFileSystem& fs;
};

TEST_F(ExportFileTest, OnlyExportedDocumentTypes) {
  const std::string refused = "only exported documents may be written here (pdf, docx, md, json, yaml, yml, html, htm)";
  struct Case {
    const char* path;
    // A bare "pdf" and the hidden name ".pdf" have no extension, so both are refused, as is an
    // extension that is not valid UTF-8.
    std::string expected;
  } cases[] = {
      {"/home/u/Downloads/a.pdf", "<ok>"},
      {"/home/u/Downloads/b.PDF", "<ok>"},
      {"/home/u/Downloads/c.Docx", "<ok>"},
      {"/home/u/Downloads/d.html", "<ok>"},
      {"/home/u/Downloads/d.YML", "<ok>"},
      {"/home/u/Downloads/d.txt", refused},
      {"/home/u/Downloads/e.md", "<ok>"},
      {"/home/u/Downloads/e.markdown", refused},
      {"/home/u/Downloads/pdf", refused},
      {"/home/u/Downloads/.pdf", refused},
      {"/home/u/Downloads/f.pd\xff", refused},
      // The `..` rule comes before the extension.
      {"/home/u/Downloads/../g.html", "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(c.path), c.expected) << c.path;
  EXPECT_EQ(fs.contents("/home/u/Downloads/b.PDF"), "%PDF");
}

TEST_F(ExportFileTest, ReplacesTheTargetAndFlushesTheDirectory) {
  fs.add_file("/home/u/Downloads/a.pdf", "an older export, longer");
  ASSERT_EQ(write("/home/u/Downloads/a.pdf", "new"), "<ok>");
  EXPECT_EQ(fs.contents("/home/u/Downloads/a.pdf"), "new");
  EXPECT_EQ(fs.names_in("/home/u/Downloads"), std::vector<std::string>{"a.pdf"});
  const std::string staging = "/home/u/Downloads/a.pdf.4242.plexport";
  // The folder must be flushed after the rename, since the flush is what makes the new name last.
  std::vector<std::string> expected_tail = {"rename " + staging + " -> /home/u/Downloads/a.pdf",
                                            "open /home/u/Downloads", "sync /home/u/Downloads"};
  ASSERT_GE(fs.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(fs.calls.end() - 3, fs.calls.end()), expected_tail);
  EXPECT_EQ(export_staging_path("/home/u/Downloads/a.pdf", 4242), staging);
}

TEST_F(ExportFileTest, AFailureLeavesTheTargetAndOnlyRemovesItsOwnStagingFile) {
  fs.add_file("/home/u/Downloads/a.pdf", "previous");
  // Each fault strikes before the new file has taken the target's name. A fault must not outlast
  // its round: a lingering write fault would give the ENOSPC text in the sync round.
  const testing::InjectedFault cases[] = {
      {Op::kWrite, ENOSPC, "No space left on device (os error 28)"},
      {Op::kSync, EIO, "Input/output error (os error 5)"},
      {Op::kRename, EACCES, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    fs.fail(c.op, c.err);
    EXPECT_EQ(write("/home/u/Downloads/a.pdf", "new"), c.message);
    EXPECT_EQ(fs.contents("/home/u/Downloads/a.pdf"), "previous");
    EXPECT_EQ(fs.names_in("/home/u/Downloads"), std::vector<std::string>{"a.pdf"}) << c.message;
  }
  // A file already at the staging name was not made by this call: it stays.
  fs.add_file("/home/u/Downloads/a.pdf.4242.plexport", "someone else's");
  // Exclusive creation fails with EEXIST and the writer returns at once, before the branch that
  // unlinks the staging file.
  EXPECT_EQ(write("/home/u/Downloads/a.pdf", "new"), "File exists (os error 17)");
  EXPECT_EQ(fs.contents("/home/u/Downloads/a.pdf.4242.plexport"), "someone else's");
  EXPECT_EQ(fs.contents("/home/u/Downloads/a.pdf"), "previous");
}

TEST_F(ExportFileTest, ReadOnlyFolderFailsWithTheSystemText) {
  fs.add_dir("/home/u/locked", 0555);
  // The staging file is created in the target's folder, so a folder without write permission fails
  // at that first step and stays empty.
  EXPECT_EQ(write("/home/u/locked/a.pdf"), "Permission denied (os error 13)");
  EXPECT_TRUE(fs.names_in("/home/u/locked").empty());
}

}  // namespace
}  // namespace app_lib::fs
