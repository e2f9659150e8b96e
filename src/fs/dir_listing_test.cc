/*
 * Checks the one-level folder listing against a fake file system, with no real disk involved. The
 * fixture builds a small tree, and its list helper passes a path, an optional root and optional
 * image extensions to the listing call. The tests then read entries, JSON rows or error texts from
 * the result. Entries come in the platform's order, so the tests look them up by name, not by
 * position.
 */
#include "fs/dir_listing.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

class DirListingTest : public ::testing::Test {
 protected:
  // Photo.PNG and photo.png differ by case alone and must stay two entries, one a file and one a
  // folder. The notes folder holds seven names, one of them a staging file, which leaves the six
  // entries the tests count. The escape link sits under /v/r but points to /v/outside/secret.
  DirListingTest() {
    env.files.add_file("/v/r/notes/Photo.PNG", "png");
    env.files.add_file("/v/r/notes/a.md", "a");
    env.files.add_file("/v/r/notes/.DS_Store", "");
    env.files.add_file("/v/r/notes/.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp", "staged");
    env.files.add_dir("/v/r/notes/photo.png");
    env.files.add_symlink("/v/r/notes/to-dir", "/v/r/notes/photo.png");
    env.files.add_symlink("/v/r/notes/to-file.md", "/v/r/notes/a.md");
    env.files.add_file("/v/r/staging-only/.pellimarsyncd-tmp-pl-0123456789abcdef.pltmp", "");
    env.files.add_dir("/v/r/empty");
    env.files.add_file("/v/outside/secret/x.md", "");
    env.files.add_symlink("/v/r/escape", "/v/outside/secret");
  }

  Result<std::vector<DirEntryInfo>> list(const std::string& path,
                                         std::optional<std::string> root = std::nullopt,
                                         std::optional<std::vector<std::string>> exts = std::nullopt) {
    return fs_read_dir_sync(env, path, root, exts);
  }

  testing::FakeEnv env;
};

TEST_F(DirListingTest, EntriesTellFoldersFilesAndImagesApart) {
  // Photo.PNG gets its version through ".png", so the extension match ignores case.
  auto r = list("/v/r/notes", std::nullopt, std::vector<std::string>{".png", "md"});
  ASSERT_TRUE(r.ok()) << r.error().detail();
  std::map<std::string, DirEntryInfo> by_name;
  for (const auto& e : r.value()) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 6u);  // the staging file is hidden, .DS_Store is not
  EXPECT_TRUE(by_name.count(".DS_Store"));
  const auto& photo = by_name["Photo.PNG"];
  EXPECT_TRUE(photo.is_file);
  EXPECT_FALSE(photo.is_dir);
  EXPECT_GT(*photo.mtime_ms, 0);
  ASSERT_TRUE(photo.image_version);
  // The stamp ends in the size: the three bytes of "png" give "-3" from the first hyphen on. The
  // part before it is left unchecked.
  EXPECT_EQ(photo.image_version->substr(photo.image_version->find('-')), "-3");
  EXPECT_FALSE(by_name["a.md"].image_version);  // "md" without its dot never matches
  const auto& folder = by_name["photo.png"];
  EXPECT_TRUE(folder.is_dir);
  EXPECT_FALSE(folder.mtime_ms);
  EXPECT_FALSE(folder.image_version);
  // A link is reported as itself, not as its target, so to-dir is no folder, and to-file.md is no
  // file and has no time.
  for (const char* link : {"to-dir", "to-file.md"}) {
    EXPECT_FALSE(by_name[link].is_dir) << link;
    EXPECT_FALSE(by_name[link].is_file) << link;
    EXPECT_FALSE(by_name[link].mtime_ms) << link;
  }

  // Without an extension list even Photo.PNG gets no version.
  auto plain = list("/v/r/notes");
  for (const auto& e : plain.value()) EXPECT_FALSE(e.image_version) << e.name;

  // ordered_json keeps keys in insertion order, which lets the key sequence be compared below; the
  // plain json type would sort them by name.
  nlohmann::ordered_json json = r.value();
  std::vector<std::string> keys;
  for (const auto& row : json)
    if (row["name"] == "Photo.PNG")
      for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "is_dir", "is_file", "mtime_ms", "image_version"}));
  for (const auto& row : json) {
    if (row["name"] == "to-dir") {
      // A missing time is written as null, while a missing version drops its key.
      EXPECT_EQ(row.dump(), R"({"name":"to-dir","is_dir":false,"is_file":false,"mtime_ms":null})");
    }
  }
}

TEST_F(DirListingTest, EmptyListings) {
  EXPECT_TRUE(list("/v/r/empty")->empty());
  // The one file here is a staging file; hiding it must leave an empty list, not an error.
  EXPECT_TRUE(list("/v/r/staging-only")->empty());
}

TEST_F(DirListingTest, AFileWhoseStatusFailsIsStillListed) {
  // The fault hits the status of one entry, not the reading of the folder, so the listing must
  // still succeed.
  env.files.fail(FakeFileSystem::Op::kStatEntry, EIO, "/v/r/notes/Photo.PNG");
  auto r = list("/v/r/notes", std::nullopt, std::vector<std::string>{".png"});
  ASSERT_TRUE(r.ok());
  for (const auto& e : r.value()) {
    if (e.name != "Photo.PNG") continue;
    // Zero marks a file whose status failed; folders and links have no time at all.
    EXPECT_EQ(e.mtime_ms, 0.0);
    EXPECT_FALSE(e.image_version);
  }
}

TEST_F(DirListingTest, RefusalsAndFailures) {
  env.files.add_file("/v/r/unlisted/x.md", "");
  // The fault sits on the entry x.md, not on the folder: one entry that cannot be read ends the
  // whole listing, unlike a failed status.
  env.files.fail(FakeFileSystem::Op::kReadDir, EIO, "/v/r/unlisted/x.md");
  struct Case {
    std::string path;
    std::optional<std::string> root;
    std::string error;
  };
  // /v/r/escape lies inside the root as spelled and is refused once the link is resolved. The
  // error for the missing root /v/gone has its own prefix, which tells it from a missing path
  // under a good root.
  const Case cases[] = {
      {"/v/r/../r/notes", std::nullopt, "path rejected: '..' components are not allowed"},
      {"/v/r/escape", "/v/r", "path escapes the tracked folder"},
      {"/v/r/missing", "/v/r", "No such file or directory (os error 2)"},
      {"/v/r/notes", "/v/gone", "tracked root could not be resolved: No such file or directory (os error 2)"},
      {"//server/share/notes", "/v/r", "network and device image paths are not allowed"},
      {"/v/r/notes/a.md", std::nullopt, "Not a directory (os error 20)"},
      {"/v/r/unlisted", std::nullopt, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    auto r = list(c.path, c.root);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().detail(), c.error) << c.path;
  }
  // Without a tracked root the same link is listed, followed by the listing.
  auto through = list("/v/r/escape");
  ASSERT_TRUE(through.ok());
  ASSERT_EQ(through->size(), 1u);
  EXPECT_EQ(through.value()[0].name, "x.md");
  // With one, a path inside is listed by its canonical form.
  EXPECT_EQ(list("/v/r/notes", "/v/r")->size(), 6u);
}

}  // namespace
}  // namespace app_lib::fs
