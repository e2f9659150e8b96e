/*
 * Checks the path rules mainly through tables of inputs and expected answers, with the input
 * streamed into the failure message so a broken row can be found. The first tests are pure text.
 * The last two run on a fixture whose fake file system holds links into, out of and past a tracked
 * folder. Expected error texts are written out in full, so a change of wording fails here too.
 */
#include "fs/path_rules.h"

#include <gtest/gtest.h>

#include "testing/fake_file_system.h"

namespace app_lib::fs {
namespace {

using testing::FakeFileSystem;

// An empty string and nullopt are different answers: "note.md" has the parent "", while "/" has no
// parent at all.
TEST(PathAnatomy, ParentNameAndExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> parent, name, ext;
  } cases[] = {
      {"/v/note.md", "/v", "note.md", "md"},
      {"/v//sub/./note.md/", "/v/sub", "note.md", "md"},
      {"/note.md", "/", "note.md", "md"},
      {"note.md", "", "note.md", "md"},
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"/v/..", "/v", std::nullopt, std::nullopt},
      {"/v/.png", "/v", ".png", std::nullopt},  // a leading dot is no extension
      {"/v/a.tar.gz", "/v", "a.tar.gz", "gz"},
      {"/v/a.", "/v", "a.", ""},
      {"/v/...", "/v", "...", ""},  // "..." is an ordinary name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_path(c.path), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
  // The empty parent of a bare name turns into ".", which can be opened as a folder.
  EXPECT_EQ(parent_or_dot("note.md"), ".");
  EXPECT_EQ(parent_or_dot("/v/note.md"), "/v");
}

// One column serves both functions: nullopt means outside the base, and "" means the base itself,
// which still counts as inside.
TEST(PathAnatomy, ComponentComparisons) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> below;  // none: not within the base
  } cases[] = {
      {"/a/b/c", "/a/b", "c"},
      {"/a/b", "/a//b/", ""},
      {"/a/b", "/a/b", ""},
      {"/a/b/c.md", "/a/b/", "c.md"},
      {"/a/b/./c//d.md", "/a/b", "c/d.md"},
      {"/a/bc", "/a/b", std::nullopt},  // not a string prefix test
      {"/a", "/a/b", std::nullopt},
      {"/a/b", "/", "a/b"},
      {"a/b", "/a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_starts_with(c.path, c.base), c.below.has_value()) << c.path << " in " << c.base;
    EXPECT_EQ(path_below(c.path, c.base), c.below) << c.path << " in " << c.base;
  }
  // Either spelling of the folder gives exactly one separator, and a name that holds "/" is
  // appended as it is.
  EXPECT_EQ(join_path("/r/", "a/b.md"), "/r/a/b.md");
  EXPECT_EQ(join_path("/r", "a/b.md"), "/r/a/b.md");
  EXPECT_TRUE(same_path("/a/./b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/b/c", "/a/b"));
  // Without the C++ escapes the expected text is Some("/v/a \"q\" \\"): the quotes and the
  // backslash each gain one backslash.
  EXPECT_EQ(debug_path(std::string("/v/a \"q\" \\")), "Some(\"/v/a \\\"q\\\" \\\\\")");
  EXPECT_EQ(debug_path(std::nullopt), "None");
}

TEST(PathRules, ParentComponentsAreRejected) {
  for (const char* bad : {"/v/../etc", "..", "/v/..", "a/../b"}) {
    auto r = reject_parent_components(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().detail(), "path rejected: '..' components are not allowed");
  }
  // Only a component that is exactly ".." is refused; names that merely contain two dots pass.
  for (const char* good : {"/v/...", "/v/..x", "/v/x..", "/v/./a"})
    EXPECT_TRUE(reject_parent_components(good).ok()) << good;
}

TEST(PathRules, StagingNames) {
  // Pins the hash as well as the layout. The next line expects the same digits without a folder,
  // since only "note.md" is hashed.
  EXPECT_EQ(staging_path("/v/note.md"), "/v/.pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp");
  EXPECT_EQ(staging_path("note.md"), ".pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp");
  // No file name: the empty name's hash, the FNV offset basis.
  EXPECT_EQ(staging_path("/"), "/.pellimarsyncd-tmp-pl-cbf29ce484222325.pltmp");

  // The rejected rows each break one rule: letter case of the suffix or prefix, digit count, a
  // non-hex digit, or text after the suffix.
  struct Case {
    const char* name;
    bool staging;
  } cases[] = {
      {".pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp", true},
      {".pellimarsyncd-tmp-pl-C108294C2C35B3F8.pltmp", true},   // digits in upper case
      {".pellimarsyncd-tmp-pl-c108294c2c35b3f8.PLTMP", false},  // suffix in upper case
      {".PELLIMARSYNCD-tmp-pl-c108294c2c35b3f8.pltmp", false},
      {".pellimarsyncd-tmp-pl-c108294c2c35b3f.pltmp", false},    // 15 digits
      {".pellimarsyncd-tmp-pl-c108294c2c35b3f88.pltmp", false},  // 17 digits
      {".pellimarsyncd-tmp-pl-g108294c2c35b3f8.pltmp", false},
      {".pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_staging_file_name(c.name), c.staging) << c.name;
}

TEST(PathRules, MetadataNames) {
  for (const char* name : {"Thumbs.DB", "thumbs.db", ".DS_Store", ".ds_store", ".localized", "DESKTOP.INI",
                           "Icon\r", "ICON\r", "._", "._note.md",
                           ".pellimarsyncd-tmp-pl-c108294c2c35b3f8.pltmp"}) {
    EXPECT_TRUE(is_system_metadata_name(name)) << name;
  }
  // Near misses: "Icon" lacks the carriage return, "Icon\r\r" has one too many, and "a._b" holds
  // "._" but doesn't start with it.
  for (const char* name : {"Icon", "Icon\r\r", "a._b", "_.x", "Thumbs.db.md", "note.md"})
    EXPECT_FALSE(is_system_metadata_name(name)) << name;
}

TEST(PathRules, ImageNames) {
  for (const char* p : {"/v/a.png", "/v/A.JPG", "/v/b.Svg", "/v/c.jpeg", "/v/d.webp", "/v/e.avif",
                        "/v/f.ico", "/v/g.bmp", "/v/h.gif"}) {
    EXPECT_TRUE(is_image_path(p)) << p;
  }
  // "/v/png" has no dot, "/v/.png" only a leading one, and "/v/a." an empty extension. The \xff
  // byte is not valid UTF-8; its escape ends before "n", which is no hex digit.
  for (const char* p : {"/v/a.jpe", "/v/a.png.zip", "/v/png", "/v/.png", "/v/a.p\xffng", "/v/a."})
    EXPECT_FALSE(is_image_path(p)) << p;
}

TEST(PathRules, NetworkShareKeys) {
  using K = ShareKey::Kind;
  // The key is expected to be empty for each kind but kShare.
  struct Case {
    const char* path;
    K kind;
    const char* key;
  } cases[] = {
      {"/home/u/a.png", K::kOrdinary, ""},
      {"//Server/Share/a.png", K::kShare, "//server/share"},
      {"\\\\server\\share\\dir\\a.png", K::kShare, "//server/share"},
      {"//?/UNC/server/share/a.png", K::kShare, "//?/unc/server/share"},
      {"//./pipe/x", K::kShare, "//./pipe"},
      {"//server/share/d/../a.png", K::kShare, "//server/share"},
      {"//server/share/../other/a.png", K::kInvalid, ""},  // ".." into the key
      {"//server/share./a.png", K::kInvalid, ""},
      {"//server/share/dir /a.png", K::kInvalid, ""},
      {"//server", K::kInvalid, ""},
  };
  for (const auto& c : cases) {
    ShareKey k = network_share_key(c.path);
    EXPECT_EQ(k.kind, c.kind) << c.path;
    EXPECT_EQ(k.key, c.key) << c.path;
  }
  // The device spelling loses its prefix, and a key already in plain form comes back unchanged.
  EXPECT_EQ(unc_display_form("//?/unc/server/share"), "//server/share");
  EXPECT_EQ(unc_display_form("//server/share"), "//server/share");
}

TEST(PathRules, NetworkImagePathsNeedARootOnTheSameShare) {
  const std::string refused = "network and device image paths are not allowed";
  // An ordinary path needs no root, so even an empty list passes.
  EXPECT_TRUE(ensure_local_image_path("/home/u/a.png", {}, false).ok());
  EXPECT_EQ(ensure_local_image_path("//srv/share/a.png", {"/home/u"}, false).error().detail(), refused);
  // The root's upper-case server and its extra folder don't matter: both paths reduce to
  // "//srv/share".
  EXPECT_TRUE(ensure_local_image_path("//srv/share/a.png", {"/home/u", "//SRV/share/notes"}, false).ok());
  EXPECT_EQ(ensure_local_image_path("//srv/other/a.png", {"//srv/share"}, false).error().detail(), refused);
  // The trailing dot makes the key invalid, so the root on "//srv/share" can't help.
  EXPECT_EQ(ensure_local_image_path("//srv/share./a.png", {"//srv/share"}, false).error().detail(), refused);
  // The device spelling of the same share counts only in the plain-form comparison.
  EXPECT_FALSE(ensure_local_image_path("//srv/share/a.png", {"//?/UNC/srv/share"}, false).ok());
  EXPECT_TRUE(ensure_local_image_path("//srv/share/a.png", {"//?/UNC/srv/share"}, true).ok());
}

// Covers a verbatim drive path, which loses its prefix, a server path, whose backslashes turn, and
// an ordinary path, whose backslash is part of the name.
TEST(PathRules, ComparisonForm) {
  EXPECT_EQ(comparison_form("\\\\?\\C:\\Notes\\a.md"), "C:/Notes/a.md");
  EXPECT_EQ(comparison_form("\\\\server\\share\\a.md"), "//server/share/a.md");
  EXPECT_EQ(comparison_form("/home/u/a\\b.md"), "/home/u/a\\b.md");
}

// The tree has one real note and three links: `out` leaves the notes folder, `alias` is a second
// way into it, and `dangling` points at nothing. googletest builds a new fixture for each test, so
// no test sees another's changes.
class CanonicalPaths : public ::testing::Test {
 protected:
  CanonicalPaths() {
    fs.add_file("/v/notes/a.md", "a");
    fs.add_dir("/outside");
    fs.add_symlink("/v/notes/out", "/outside");
    fs.add_symlink("/v/alias", "/v/notes");
    fs.add_symlink("/v/dangling", "/v/nowhere");
  }
  FakeFileSystem fs;
};

// In "/v/notes/out/x.md" only x.md is missing, so the link is followed and the answer lies in
// /outside. The relative path runs out of components before anything resolves, and "/v/missing/.."
// stops at once because ".." is no file name.
TEST_F(CanonicalPaths, MissingTailIsAppendedToTheNearestExistingAncestor) {
  struct Case {
    const char* path;
    std::optional<std::string> canonical;
  } cases[] = {
      {"/v/alias/a.md", "/v/notes/a.md"},
      {"/v/alias/new/deeper/x.md", "/v/notes/new/deeper/x.md"},
      {"/v/notes/out/x.md", "/outside/x.md"},
      {"/nothing/here", "/nothing/here"},  // "/" exists
      {"relative/x.md", std::nullopt},     // no ancestor canonicalises
      {"/v/missing/..", std::nullopt},     // ends in a parent component
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_with_missing_tail(fs, c.path), c.canonical) << c.path;
}

TEST_F(CanonicalPaths, TrackedRootGuard) {
  const std::string escapes = "path escapes the tracked folder";
  EXPECT_TRUE(ensure_inside_tracked_root(fs, "/v/notes", "/v/notes").ok());
  // Only /v/notes exists; the missing folders below it are appended and the result still lies in
  // the root.
  EXPECT_TRUE(ensure_inside_tracked_root(fs, "/v/notes/a/b/c/d.md", "/v/notes").ok());
  EXPECT_TRUE(ensure_inside_tracked_root(fs, "/v/alias/a.md", "/v/notes").ok());
  EXPECT_TRUE(ensure_inside_tracked_root(fs, "/v/notes/a.md", "/v/alias").ok());  // root through a link
  // The text of this path is inside the root, but its canonical form is /outside/x.md.
  EXPECT_EQ(ensure_inside_tracked_root(fs, "/v/notes/out/x.md", "/v/notes").error().detail(), escapes);
  // "/v/notesx" shares its first characters with the root but is a different component.
  EXPECT_EQ(ensure_inside_tracked_root(fs, "/v/notesx/a.md", "/v/notes").error().detail(), escapes);
  // Nothing resolves here, and the answer is the same refusal as for a path outside.
  EXPECT_EQ(ensure_inside_tracked_root(fs, "relative.md", "/v/notes").error().detail(), escapes);
  // The root gets no missing-tail treatment: it must exist. A link to nothing, as in the next
  // check, fails with the same error.
  EXPECT_EQ(ensure_inside_tracked_root(fs, "/v/notes/a.md", "/v/gone").error().detail(),
            "tracked root could not be resolved: No such file or directory (os error 2)");
  EXPECT_EQ(ensure_inside_tracked_root(fs, "/v/notes/a.md", "/v/dangling").error().detail(),
            "tracked root could not be resolved: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace app_lib::fs
