/*
 * Tests image resolution from end to end: the command is called as the page would call it, then
 * the asset scheme is asked for the same path. Both sides share one ImageAssets object, so a
 * status of 200 or 403 shows whether the command granted the path. Refusals are checked by their
 * exact texts.
 */
#include "image_assets/resolve.h"

#include <gtest/gtest.h>

#include "fs/stamps.h"
#include "image_assets/image_assets.h"
#include "testing/command_harness.h"

namespace app_lib::image_assets {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Reports every path as local, since these tests are not about the choice of permit pool.
class NoVolumes : public file_io::VolumeProbe {
 public:
  bool is_network(const std::string&) override { return false; }
};

// Through the command, as the page calls it, then through the scheme.
class ResolveImageAssetTest : public ::testing::Test {
 protected:
  // Registers the shared ImageAssets with the app, so that grants made by the command are visible
  // to served_status(). The links cover two traps: text.png has an image name but leads to a text
  // file, and escape.png lies in the allowed folder but leads out of it.
  ResolveImageAssetTest() {
    h.app.state_map.manage(assets);
    h.env.files.add_file("/home/u/notes/a.png", kPng);
    h.env.files.add_file("/home/u/notes/Shot.PNG", kPng);
    h.env.files.add_file("/home/u/notes/b.jpg", "\xff\xd8\xff");
    h.env.files.add_file("/home/u/notes/readme.txt", "text");
    h.env.files.add_symlink("/home/u/notes/text.png", "/home/u/notes/readme.txt");
    h.env.files.add_file("/home/u/private/p.png", kPng);
    h.env.files.add_symlink("/home/u/notes/escape.png", "/home/u/private/p.png");
    h.env.files.add_dir("/home/u/notes/dir.png");
  }
  // The viewerExtensions key is left out when no list is given, which selects the default
  // extensions.
  testing::Answer resolve(const std::string& path, std::vector<std::string> roots = {"/home/u/notes"},
                          std::optional<std::vector<std::string>> extensions = std::nullopt) {
    nlohmann::json args{{"path", path}, {"roots", roots}};
    if (extensions) args["viewerExtensions"] = *extensions;
    return h.call("fs_resolve_image_asset", args);
  }
  // Asks the scheme for a path and returns the status, or -1 if no reply came. Only slashes are
  // escaped, so the test paths must not contain other characters that need it, such as "%" or "?".
  int served_status(const std::string& path) {
    std::optional<SchemeAnswer> answer;
    std::string encoded;
    for (char c : path) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    handle_asset_request(h.env, assets, {"asset://localhost/" + encoded + "?v=1", "GET", "main"}, "app://localhost",
                         [&answer](SchemeAnswer a) { answer = std::move(a); });
    h.env.run_all();
    return answer ? answer->status : -1;
  }

  testing::CommandHarness h;
  std::shared_ptr<ImageAssets> assets = std::make_shared<ImageAssets>(std::make_shared<NoVolumes>());
};

// Follows one file through refusal, grant and change, then checks that only the canonical spelling
// is granted.
TEST_F(ResolveImageAssetTest, AnswersPathAndVersionAndGrantsThePath) {
  // The file exists but has not been resolved yet, so the scheme must refuse it.
  EXPECT_EQ(served_status("/home/u/notes/a.png"), 403);
  testing::Answer first = resolve("/home/u/notes/a.png");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["path"], "/home/u/notes/a.png");
  auto st = h.env.files.stat("/home/u/notes/a.png", true);
  // The stamp is rebuilt here with a clock value of 0 and still matches, so the current time plays
  // no part for this file.
  EXPECT_EQ(first.value["version"], fs::file_version_stamp(st.value(), 0));
  EXPECT_EQ(served_status("/home/u/notes/a.png"), 200);

  EXPECT_EQ(resolve("/home/u/notes/a.png").value, first.value) << "unchanged file, same version";
  // Rewrites the file with 20 bytes instead of 16. The size is part of the version, so the version
  // changes even if the modification time does not.
  h.env.files.add_file("/home/u/notes/a.png", kPng + "more");
  testing::Answer changed = resolve("/home/u/notes/a.png");
  EXPECT_EQ(changed.value["path"], first.value["path"]);
  EXPECT_NE(changed.value["version"], first.value["version"]);

  // The canonical form is what is granted, whatever spelling was asked for.
  testing::Answer dotted = resolve("/home/u/notes/../notes/./Shot.PNG");
  ASSERT_TRUE(dotted.ok) << dotted.value;
  EXPECT_EQ(dotted.value["path"], "/home/u/notes/Shot.PNG");
  EXPECT_EQ(served_status("/home/u/notes/Shot.PNG"), 200);
  // The spelling that was asked for stays refused, although it leads to the same file.
  EXPECT_EQ(served_status("/home/u/notes/../notes/./Shot.PNG"), 403);
}

// Each case names a path, the allowed roots, an optional extension list and the exact error. Links
// are judged by their target, so text.png is refused as a non-image. With a caller's list, ".." is
// rejected outright, even where the path would end up inside the root; without one, the path is
// resolved first and refused only if it leaves the root.
TEST_F(ResolveImageAssetTest, RefusalsCarryTheCheckTextsAndGrantNothing) {
  struct Case {
    std::string path;
    std::vector<std::string> roots;
    std::optional<std::vector<std::string>> extensions;
    std::string error;
  } cases[] = {
      {"/home/u/notes/../private/p.png", {"/home/u/notes"}, std::nullopt,
       "path escapes the allowed image directories"},
      {"/home/u/notes/escape.png", {"/home/u/notes"}, std::nullopt, "path escapes the allowed image directories"},
      {"/home/u/notes/a.png", {}, std::nullopt, "no allowed directories configured for image resolution"},
      {"/home/u/notes/readme.txt", {"/home/u/notes"}, std::nullopt, "only image files may be resolved as assets"},
      {"/home/u/notes/text.png", {"/home/u/notes"}, std::nullopt, "only image files may be resolved as assets"},
      {"/home/u/notes/dir.png", {"/home/u/notes"}, std::nullopt, "only regular image files may be resolved as assets"},
      {"/home/u/notes/none.png", {"/home/u/notes"}, std::nullopt,
       "image not found: No such file or directory (os error 2)"},
      {"//server/share/a.png", {"/home/u/notes"}, std::nullopt, "network and device image paths are not allowed"},
      {"/home/u/notes/b.jpg", {"/home/u/notes"}, std::vector<std::string>{".png"},
       "only image files may be resolved as assets"},
      {"/home/u/notes/../notes/a.png", {"/home/u/notes"}, std::vector<std::string>{".png"},
       "path rejected: '..' components are not allowed"},
      {"/home/u/private/p.png", {"/home/u/gone", "/home/u/notes"}, std::nullopt,
       "could not inspect an allowed image directory: No such file or directory (os error 2)"},
  };
  // The failed command's value is the bare error text, so it is compared directly.
  for (const auto& c : cases) {
    testing::Answer a = resolve(c.path, c.roots, c.extensions);
    EXPECT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.value, c.error) << c.path;
  }
  // These files exist, so a 403 here shows that the failed calls left no grant behind, not even
  // for the link's own name.
  for (const char* path : {"/home/u/private/p.png", "/home/u/notes/escape.png", "/home/u/notes/readme.txt"})
    EXPECT_EQ(served_status(path), 403) << path;

  // The caller's list replaces the default one, compared in any case.
  testing::Answer upper = resolve("/home/u/notes/Shot.PNG", {"/home/u/notes"}, std::vector<std::string>{".png"});
  // The list says ".png" and the file ends in ".PNG".
  EXPECT_TRUE(upper.ok) << upper.value;
}

}  // namespace
}  // namespace app_lib::image_assets
