/*
 * Checks how single watch events are sorted into the lists of an FsChange, using a fake file
 * system. Most cases sit in one table of root-relative paths, which the fixture turns into
 * absolute ones before the call and again for the comparison. Separate tests cover the rescan
 * flag, the known-empty set, which filtered_change() alters, and the key order of the JSON
 * payload.
 */
#include "watcher/change.h"

#include <gtest/gtest.h>

#include "testing/fake_env.h"

namespace app_lib::watcher {
namespace {

using Strings = std::vector<std::string>;

// The page's default filter, as the sidebar sends it.
watch_filter::WatchFilterConfig page_filter() {
  watch_filter::WatchFilterConfig f;
  f.ignored_dirs = {".git", "node_modules", "dist", "build", "target", ".DS_Store"};
  f.ignored_dir_paths = {".claude/worktrees"};
  f.tracked_extensions = {".md", ".yaml", ".yml", ".json", ".html", ".htm"};
  // ".json" is a tracked extension as well, so this list and the suffixes below narrow what the
  // tracked list lets in.
  f.dotted_excluded_extensions = {".json"};
  f.excluded_suffixes = {"-lock.json", ".tsbuildinfo"};
  f.asset_extensions = {".png", ".jpg", ".jpeg", ".gif", ".webp"};
  return f;
}

// One table row: the event to feed in and the lists expected back. When want_kind is empty the
// four lists are not compared.
struct Case {
  const char* name;
  EventKind kind;
  EventSubKind sub;
  Strings rel_paths;
  const char* want_kind;  // "" for no change
  Strings paths, assets, dirs, parents;  // root-relative, "." for the root
};

class ChangeTest : public ::testing::Test {
 protected:
  // A root whose own location has an ignored name in it: only paths inside
  // it are tested against the ignored folders.
  const std::string root = "/work/build/vault";
  testing::FakeEnv env;
  void SetUp() override {
    env.files.add_dir("/work");
    env.files.add_dir("/work/build");
    env.files.add_dir(root);
    env.files.add_dir(root + "/sub");
    // Leaves "sub" with nothing but metadata. The case that removes "sub/notes.txt" needs this, as
    // it reports "sub" only if the listing shows no real entry.
    env.files.add_file(root + "/sub/.DS_Store", "");
  }
  // Maps "." to the root itself, so that a row can name the root as an expected parent.
  std::string abs(const std::string& rel) const { return rel == "." ? root : root + "/" + rel; }
  Strings abs_all(const Strings& rels) const {
    Strings out;
    for (const auto& r : rels) out.push_back(abs(r));
    return out;
  }
};

TEST_F(ChangeTest, ClassifiesEventsIntoLists) {
  // Some rows show less obvious results. Creating the ignored folder "build" reports only its
  // parent, the root. A rename lists both names as possible folders, since the event does not say
  // what they are. Removing "sub/last.md" reports the note alone, because tracked content never
  // reaches the parent check.
  const Case cases[] = {
      {"save a note", EventKind::kModify, EventSubKind::kOther, {"notes.md"}, "modify", {"notes.md"}, {}, {}, {}},
      {"new folder", EventKind::kCreate, EventSubKind::kFolder, {"archive"}, "create", {"archive"}, {}, {"archive"}, {}},
      {"inside ignored folder", EventKind::kCreate, EventSubKind::kFile, {"build/out.js"}, "", {}, {}, {}, {}},
      {"ignored folder created", EventKind::kCreate, EventSubKind::kFolder, {"build"}, "create", {}, {}, {}, {"."}},
      {"AppleDouble", EventKind::kCreate, EventSubKind::kFile, {"._notes.md"}, "", {}, {}, {}, {}},
      {"staging file", EventKind::kCreate, EventSubKind::kFile, {".pellimarsyncd-tmp-pl-0123456789abcdef.pltmp"}, "", {}, {}, {}, {}},
      {"new image", EventKind::kCreate, EventSubKind::kFile, {"img.png"}, "create", {}, {"img.png"}, {"img.png"}, {}},
      {"changed image", EventKind::kModify, EventSubKind::kOther, {"img.png"}, "modify", {}, {"img.png"}, {}, {}},
      {"rename", EventKind::kModify, EventSubKind::kName, {"a.md", "b.md"}, "modify", {"a.md", "b.md"}, {}, {"a.md", "b.md"}, {}},
      {"root rules", EventKind::kModify, EventSubKind::kOther, {"x.md", ".gitignore"}, "rules", {}, {}, {}, {}},
      {"nested .gitignore is no rules change", EventKind::kModify, EventSubKind::kOther, {"sub/.gitignore"}, "", {}, {}, {}, {}},
      {"untracked file edit", EventKind::kModify, EventSubKind::kOther, {"notes.txt"}, "", {}, {}, {}, {}},
      {"lock file", EventKind::kCreate, EventSubKind::kFile, {"package-lock.json"}, "", {}, {}, {}, {}},
      {"removal leaving only metadata", EventKind::kRemove, EventSubKind::kFile, {"sub/notes.txt"}, "remove", {}, {}, {}, {"sub"}},
      {"removed note", EventKind::kRemove, EventSubKind::kFile, {"sub/last.md"}, "remove", {"sub/last.md"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because filtered_change() can erase entries from the filter's
    // known-empty set.
    auto filter = page_filter();
    WatchEvent ev{c.kind, c.sub, abs_all(c.rel_paths), false};
    auto got = filtered_change(ev, root, filter, "f1", env.files);
    if (std::string(c.want_kind).empty()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->kind, c.want_kind);
    EXPECT_EQ(got->folder_id, "f1");
    // The lists are compared in order: paths keep the order of the event, and sorting happens only
    // later in the batch.
    EXPECT_EQ(got->paths, abs_all(c.paths));
    EXPECT_EQ(got->asset_paths, abs_all(c.assets));
    EXPECT_EQ(got->directory_paths, abs_all(c.dirs));
    EXPECT_EQ(got->content_parent_paths, abs_all(c.parents));
  }
}

TEST_F(ChangeTest, RescanFlagWinsOverEverything) {
  auto filter = page_filter();
  // The event has no paths and an unspecific kind, so without the flag it would give no change at
  // all.
  auto got = filtered_change({EventKind::kOther, EventSubKind::kAny, {}, true}, root, filter, "f1", env.files);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, "rescan");
  EXPECT_EQ(got->size(), 0u);
}

TEST_F(ChangeTest, KnownEmptyParentIsReportedOnceAndForgotten) {
  auto filter = page_filter();
  // The set holds absolute paths, the same form in which the event's parent folder is looked up.
  filter.known_empty_dirs->replace({root + "/sub"});
  // An untracked file appears in a folder the page shows as empty.
  auto got = filtered_change({EventKind::kCreate, EventSubKind::kFile, {root + "/sub/a.txt"}, false}, root, filter,
                             "f1", env.files);
  ASSERT_TRUE(got);
  // "a.txt" is untracked and so dropped, and a file creation alone does not report the parent. It
  // appears here only because it was marked as empty.
  EXPECT_EQ(got->content_parent_paths, Strings{root + "/sub"});
  EXPECT_FALSE(filter.known_empty_dirs->contains(root + "/sub"));
  // A new note in a folder leaves the known-empty set too.
  filter.known_empty_dirs->replace({root + "/sub"});
  // The result is ignored on purpose: the note is ordinary content, and only the cleared mark
  // matters. That clearing happens in the last pass over the event's paths, not in the
  // classification.
  filtered_change({EventKind::kCreate, EventSubKind::kFile, {root + "/sub/n.md"}, false}, root, filter, "f1",
                  env.files);
  EXPECT_FALSE(filter.known_empty_dirs->contains(root + "/sub"));
}

TEST(ChangeJson, KeysInPageOrder) {
  FsChange c{"f", "modify", {"/a"}, {}, {}, {}};
  // Comparing the dumped text makes the key order count, which comparing parsed objects need not
  // do. It also shows that empty lists are written as [] and not left out.
  EXPECT_EQ(nlohmann::ordered_json(c).dump(),
            R"({"folderId":"f","kind":"modify","paths":["/a"],"assetPaths":[],"directoryPaths":[],"contentParentPaths":[]})");
}

}  // namespace
}  // namespace app_lib::watcher
