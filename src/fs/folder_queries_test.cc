/*
 * Checks both folder queries against a fake environment, where links, failures and odd kinds of
 * file are set up by path. Each test builds one tree, then walks a table of cases with the
 * expected answers beside the inputs. The image test asks for all its paths in a single call,
 * which also shows that a failing path leaves its neighbours' rows alone; the home test makes one
 * call per case.
 */
#include "fs/folder_queries.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/fake_env.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

TEST(RecentImageStatsTest, OneRowPerPathWithoutFailingTheCall) {
  testing::FakeEnv env;
  env.files.add_file("/v/r/a.png", "png");
  env.files.add_file("/v/r/b.JPG", "jpg");
  env.files.add_file("/v/r/locked/c.png", "png");
  env.files.add_file("/v/r/doc.md", "");
  env.files.add_file("/v/other/d.png", "png");
  env.files.add_symlink("/v/r/link.png", "/v/r/a.png");
  env.files.add_dir("/v/r/folder.png");
  // Only this path fails to canonicalize, and with EACCES rather than ENOENT: that is what
  // separates unknown from absent.
  env.files.fail(FakeFileSystem::Op::kCanonicalize, EACCES, "/v/r/locked/c.png");
  const std::vector<std::string> exts = {".png", ".jpg"};
  struct Case {
    std::string path;
    ImageStat::Status status;
  };
  const Case cases[] = {
      {"/v/r/a.png", ImageStat::Status::kPresent},
      {"/v/r/b.JPG", ImageStat::Status::kPresent},
      {"/v/r/gone.png", ImageStat::Status::kAbsent},
      {"/v/r/locked/c.png", ImageStat::Status::kUnknown},
      {"/v/other/d.png", ImageStat::Status::kAbsent},  // outside the root
      {"/v/r/doc.md", ImageStat::Status::kAbsent},
      {"/v/r/link.png", ImageStat::Status::kAbsent},  // a link in the image's place
      {"/v/r/folder.png", ImageStat::Status::kAbsent},
      {"/v/r/../r/a.png", ImageStat::Status::kAbsent},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  auto stats = fs_recent_image_stats_sync(env, paths, "/v/r", exts, false);
  // Stops here on a wrong count, since the loop below indexes `stats` by position in `paths`.
  ASSERT_EQ(stats.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(stats[i].status, cases[i].status) << paths[i];
  EXPECT_GT(stats[0].mtime_ms, 0);
  // Only the text from the first dash on is pinned: "-3" for a file of three bytes.
  EXPECT_EQ(stats[0].version.substr(stats[0].version.find('-')), "-3");

  // Without ".jpg" among the caller's extensions the JPEG is no image here.
  auto png_only = fs_recent_image_stats_sync(env, {"/v/r/b.JPG"}, "/v/r", {".png"}, false);
  EXPECT_EQ(png_only[0].status, ImageStat::Status::kAbsent);

  // Rows 0, 2 and 3 are one each of present, absent and unknown. The exact dumps of the last two
  // show that no zero time or empty version slips into the JSON.
  nlohmann::ordered_json json = std::vector<ImageStat>{stats[0], stats[2], stats[3]};
  EXPECT_EQ(json[0].begin().key(), "status");
  EXPECT_EQ(json[0].size(), 3u);
  EXPECT_EQ(json[1].dump(), R"({"status":"absent"})");
  EXPECT_EQ(json[2].dump(), R"({"status":"unknown"})");
}

TEST(CompareHomeDirectoryTest, ByIdentityNotSpelling) {
  testing::FakeEnv env;
  env.files.add_dir("/home/u/notes");
  env.files.add_symlink("/links/home", "/home/u");
  env.files.add_file("/home/u/file.md", "");
  env.files.add_file("/home/not-a-folder", "");
  struct Case {
    std::string root, home;
    std::optional<bool> same;  // when it answers
    std::string error;         // when it rejects
  };
  // A missing or non-folder home is an answer without a value, while the same condition in the
  // root is an error. A ".." is refused in either argument, even in "/home/u/../u", which would
  // lead to the right folder.
  const Case cases[] = {
      {"/home/u", "/home/u", true, ""},
      {"/links/home", "/home/u", true, ""},
      {"/home//u/", "/links/home", true, ""},
      {"/home/u/notes", "/home/u", false, ""},
      {"/home/u", "/home/nobody", std::nullopt, ""},
      {"/home/u", "/home/not-a-folder", std::nullopt, ""},
      {"/home/u/file.md", "/home/u", std::nullopt, "tracked root is not a directory"},
      {"/home/u/missing", "/home/u", std::nullopt, "No such file or directory (os error 2)"},
      {"/home/u/../u", "/home/u", std::nullopt, "path rejected: '..' components are not allowed"},
      {"/home/u", "/home/x/..", std::nullopt, "path rejected: '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    auto r = fs_compare_home_directory_sync(env, c.root, c.home);
    // An empty error text marks a case that must answer, though the answer itself may be nullopt.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.root << ": " << r.error().detail();
      EXPECT_EQ(r.value(), c.same) << c.root << " vs " << c.home;
    } else {
      ASSERT_FALSE(r.ok()) << c.root;
      EXPECT_EQ(r.error().detail(), c.error) << c.root;
    }
  }
}

}  // namespace
}  // namespace app_lib::fs
