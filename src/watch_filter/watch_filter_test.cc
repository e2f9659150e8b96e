/*
 * Pins the answers of the tracked-folder filter, mostly through tables of paths with the expected
 * result. The first tests build records with page_filter() and call the matching functions, then
 * the rule compiler, the folding helpers and admit_entry() directly. The later ones decode the
 * filter record from JSON text and run a table read from disk, whose rows filter_for() turns into
 * records. A record keeps its rules once they are compiled, so every test sets the lists before
 * its first match and takes a new record or a copy for other rules.
 */
#include "watch_filter/watch_filter.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_file_system.h"
#include "watch_filter/filter_record.h"
#include "watch_filter/fold.h"

namespace app_lib::watch_filter {
namespace {

// The filter the page builds for an ordinary folder.
WatchFilterConfig page_filter() {
  WatchFilterConfig f;
  // Compared with whole segments in exact case: "a/node_modules/b" is ignored, while
  // "Node_Modules" and "distant/a.md" are not.
  f.ignored_dirs = {".git", "node_modules", ".next", ".nuxt", "dist", "build", "coverage", ".svelte-kit",
                    ".venv", "venv", "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache", ".idea",
                    ".vscode", ".DS_Store", "target", ".cargo", ".gradle"};
  // Needs both names in a row, so ".claude/b.md" stays tracked although ".claude/worktrees/a/b.md"
  // does not.
  f.ignored_dir_paths = {".claude/worktrees"};
  f.tracked_extensions = {".md", ".yaml", ".yml", ".json", ".html", ".htm"};
  // Tested before the tracked extensions, which is why "package-lock.json" is refused even though
  // ".json" is tracked.
  f.excluded_suffixes = {"-lock.json", ".tsbuildinfo"};
  // Applies to dot-names alone: ".eslintrc.json" is refused, "config.json" is kept.
  f.dotted_excluded_extensions = {".json"};
  f.asset_extensions = {".png", ".jpg", ".jpeg", ".svg", ".gif"};
  return f;
}

// Selects the function a table row calls. The two home values call the same one and differ in the
// is_dir argument, because a direct child of the root is in scope as a file but not as a folder.
enum class Check { kTracked, kAsset, kIgnored, kOutsideHome, kOutsideHomeAsDir, kExcluded };

struct MatchCase {
  Check test;
  std::vector<std::string> rules;  // excludedPaths
  // None means no allow-list, so nothing is outside. An empty list is different: it allows no
  // top-level folder, and "Documents/y.md" falls outside while "top.md" stays in.
  std::optional<std::vector<std::string>> home;
  std::string path;  // a name for kTracked and kAsset, else a path
  bool expected;
  // Last and defaulted so that rows with root-relative paths can leave it out; rows that set it
  // give an absolute path.
  std::string root = "";
};

TEST(WatchFilterTest, MatchingRules) {
  const std::vector<std::string> none;
  const std::vector<std::string> claude = {".claude"};
  // Some exclusion rows turn on fine points. "archived" has no wildcard, so it is a prefix from
  // the root and misses "docs/archived", whereas "draft*" may start below any folder: it matches
  // "notes/drafts" and so takes "notes/drafts/x.md". "?" needs one character other than "/", so
  // "?.md" misses "/.md". A run of stars inside a name stays within one level: "a**b" matches
  // "axxb" but not "ax/xb".
  const MatchCase cases[] = {
      // Tracked names: excluded suffixes win over tracked extensions, dot-names lose .json.
      {Check::kTracked, none, {}, "package-lock.json", false},
      {Check::kTracked, none, {}, ".eslintrc.json", false},
      {Check::kTracked, none, {}, "config.json", true},
      {Check::kTracked, none, {}, "Notes.MD", true},
      {Check::kTracked, none, {}, ".md", true},
      {Check::kTracked, none, {}, "ÉTÉ.MD", true},
      {Check::kTracked, none, {}, "app.tsbuildinfo", false},
      {Check::kTracked, none, {}, "x.txt", false},
      {Check::kTracked, none, {}, "", false},
      // Asset names: the last dot's extension, ASCII case ignored; a dot-name has none.
      {Check::kAsset, none, {}, "photo.PNG", true},
      {Check::kAsset, none, {}, ".png", false},
      {Check::kAsset, none, {}, "photo.webp", false},
      {Check::kAsset, none, {}, "archive.png.zip", false},
      // Ignored folders: exact segments on "/" and "\", runs of ignored paths.
      {Check::kIgnored, none, {}, "node_modules", true},
      {Check::kIgnored, none, {}, "a/node_modules/b", true},
      {Check::kIgnored, none, {}, "src\\dist", true},
      {Check::kIgnored, none, {}, "Node_Modules", false},
      {Check::kIgnored, none, {}, "distant/a.md", false},
      {Check::kIgnored, none, {}, ".claude/worktrees/a/b.md", true},
      {Check::kIgnored, none, {}, "x//.claude/worktrees", true},
      {Check::kIgnored, none, {}, ".claude/b.md", false},
      // The home folder's allow-list.
      {Check::kOutsideHome, none, claude, ".claude/x/y.md", false},
      {Check::kOutsideHome, none, claude, "Documents/y.md", true},
      {Check::kOutsideHome, none, claude, "notes.md", false},
      {Check::kOutsideHomeAsDir, none, claude, "notes.md", true},
      {Check::kOutsideHomeAsDir, none, claude, ".claude", false},
      {Check::kOutsideHome, none, claude, "", false},
      {Check::kOutsideHome, none, {}, "Documents/y.md", false},
      {Check::kOutsideHome, none, std::vector<std::string>{}, "Documents/y.md", true},
      {Check::kOutsideHome, none, std::vector<std::string>{}, "top.md", false},
      {Check::kOutsideHome, none, claude, "/home/u/.claude/x/y.md", false, "/home/u"},
      {Check::kOutsideHome, none, claude, "/home/u/Documents/y.md", true, "/home/u"},
      {Check::kOutsideHome, none, claude, "/elsewhere/.claude/y.md", true, "/home/u"},
      {Check::kOutsideHome, none, claude, "../x/y.md", true},
      // Exclusion rules: one level for "*", any depth for "**/", folders take their subtree.
      {Check::kExcluded, {"docs/*.json"}, {}, "docs/a.json", true},
      {Check::kExcluded, {"docs/*.json"}, {}, "docs/sub/a.json", false},
      {Check::kExcluded, {"*.json"}, {}, "a.json", true},
      {Check::kExcluded, {"*.json"}, {}, "docs/a.json", true},
      {Check::kExcluded, {"docs/**/x.json"}, {}, "docs/x.json", true},
      {Check::kExcluded, {"docs/**/x.json"}, {}, "docs/a/b/x.json", true},
      {Check::kExcluded, {"docs/**/x.json"}, {}, "docs/a/y.json", false},
      {Check::kExcluded, {"docs/**"}, {}, "docs/a/y.json", true},
      {Check::kExcluded, {"docs/archived"}, {}, "docs/archived", true},
      {Check::kExcluded, {"docs/archived"}, {}, "docs/archived/old/x.md", true},
      {Check::kExcluded, {"docs/archived"}, {}, "docs/archived2", false},
      {Check::kExcluded, {"archived"}, {}, "docs/archived", false},
      {Check::kExcluded, {"/docs/archived/"}, {}, "docs/archived/x.md", true},
      {Check::kExcluded, {"Docs/Archived"}, {}, "docs/ARCHIVED/x.md", true},
      {Check::kExcluded, {"caf\xC3\xA9"}, {}, "cafe\xCC\x81/x.md", true},
      {Check::kExcluded, {"draft*"}, {}, "notes/drafts/x.md", true},
      {Check::kExcluded, {"?.md"}, {}, "a.md", true},
      {Check::kExcluded, {"?.md"}, {}, "ab.md", false},
      {Check::kExcluded, {"?.md"}, {}, "/.md", false},
      {Check::kExcluded, {"a**b"}, {}, "axxb", true},
      {Check::kExcluded, {"a**b"}, {}, "ax/xb", false},
      {Check::kExcluded, {"a***b"}, {}, "ax/xb", false},
      {Check::kExcluded, {"**/build"}, {}, "a/b/build/x.md", true},
      {Check::kExcluded, {"///"}, {}, "a.md", false},
      {Check::kExcluded, none, {}, "a.md", false},
      {Check::kExcluded, {"a.md"}, {}, "/v/root/a.md", true, "/v/root"},
      {Check::kExcluded, {"a.md"}, {}, "/elsewhere/a.md", false, "/v/root"},
  };
  for (const auto& c : cases) {
    // A new record per row: rules compiled for one row would otherwise be kept and answer for the
    // next.
    WatchFilterConfig f = page_filter();
    f.excluded_paths = c.rules;
    f.home_directories = c.home;
    bool got = false;
    switch (c.test) {
      case Check::kTracked: got = matches_tracked_extension(c.path, f); break;
      case Check::kAsset: got = matches_asset_extension(c.path, f); break;
      case Check::kIgnored: got = is_ignored_dir_path(c.path, f); break;
      case Check::kOutsideHome: got = outside_home_directories(c.path, c.root, f, false); break;
      case Check::kOutsideHomeAsDir: got = outside_home_directories(c.path, c.root, f, true); break;
      case Check::kExcluded: got = matches_excluded_path(c.path, c.root, f); break;
    }
    // The test is printed as its position in Check, from 0 for kTracked to 5 for kExcluded. The
    // empty check guards rules[0] for rows without a rule.
    EXPECT_EQ(got, c.expected) << "test " << static_cast<int>(c.test) << " path '" << c.path << "' rules "
                               << (c.rules.empty() ? "" : c.rules[0]);
  }
}

// Only the name is lower-cased: "a.MD" becomes "a.md", which does not end with ".MD". Lists must
// therefore arrive in lower case.
TEST(WatchFilterTest, UpperCaseListEntriesNeverMatch) {
  WatchFilterConfig f;
  f.tracked_extensions = {".MD"};
  EXPECT_FALSE(matches_tracked_extension("a.MD", f));
}

TEST(WatchFilterTest, RulesCompileToTokens) {
  using R = ExcludedPathRule;
  auto rules = compile_excluded_paths({"/Docs/**/x?.md/", "a**b", "**", "a/***", "plain/path"});
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[0].text, "docs/**/x?.md");
  EXPECT_EQ(rules[0].prefix, "docs/**/x?.md/");
  EXPECT_FALSE(rules[0].unanchored);
  EXPECT_EQ(rules[0].tokens, (std::vector<uint32_t>{'d', 'o', 'c', 's', '/', R::kRecursivePrefix, 'x',
                                                    R::kQuestion, '.', 'm', 'd'}));
  // "**" that neither ends the rule nor precedes "/" shrinks to a single kStar.
  EXPECT_EQ(rules[1].tokens, (std::vector<uint32_t>{'a', R::kStar, 'b'}));
  EXPECT_TRUE(rules[1].unanchored);
  EXPECT_EQ(rules[2].tokens, (std::vector<uint32_t>{R::kRecursive}));
  // Exactly two stars make a recursive token; three collapse to kStar even at the end of the rule.
  EXPECT_EQ(rules[3].tokens, (std::vector<uint32_t>{'a', '/', R::kStar}));
  EXPECT_TRUE(rules[4].tokens.empty());
}

TEST(WatchFilterTest, CopiesCompileTheirOwnRulesAndShareTheEmptySet) {
  WatchFilterConfig a = page_filter();
  a.excluded_paths = {"old"};
  // This match fills the rule cache of `a`, so the copy below is taken from a record that has
  // already compiled "old".
  EXPECT_TRUE(matches_excluded_path("old/x.md", "", a));
  // Copying gives `b` an empty rule cache but the same known_empty_dirs pointer. If the cache were
  // copied too, `b` would go on matching "old" after its list changes.
  WatchFilterConfig b = a;
  b.excluded_paths = {"new"};
  EXPECT_TRUE(matches_excluded_path("new/x.md", "", b));
  EXPECT_FALSE(matches_excluded_path("old/x.md", "", b));
  EXPECT_TRUE(matches_excluded_path("old/x.md", "", a));
  // Replaced through `a` and read through `b`: both records hold the one set.
  a.known_empty_dirs->replace({"/v/e"});
  EXPECT_TRUE(b.known_empty_dirs->contains("/v/e"));
}

TEST(WatchFilterTest, FoldingNormalisesAndLowerCases) {
  // "e" followed by the combining acute U+0301 composes to the single character U+00E9, so both
  // spellings of a name compare equal.
  EXPECT_EQ(nfc_string("cafe\xCC\x81"), "caf\xC3\xA9");
  EXPECT_EQ(nfc_string("plain"), "plain");
  EXPECT_EQ(lower_case("\xC4\xB0stanbul"), "i\xCC\x87stanbul");      // İ keeps its dot
  // Lower-casing looks at the neighbours: a sigma that ends a word after another letter becomes
  // the final form, U+03C2. The next two lines cover a sigma with no letter before it and one with
  // a letter after it, which both give U+03C3.
  EXPECT_EQ(lower_case("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(lower_case("\xCE\xA3"), "\xCF\x83");                      // a lone Σ is σ
  EXPECT_EQ(lower_case("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");      // ΣΑ -> σα
  // With true, "\" becomes "/", and "C" plus the combining cedilla ends as one lower-case
  // character. With false, as in the next line, the backslash is kept.
  EXPECT_EQ(fold_path("A\\B\\C\xCC\xA7", true), "a/b/\xC3\xA7");
  EXPECT_EQ(fold_path("A\\B", false), "a\\b");
}

TEST(WatchFilterTest, OneEntryTestForScanAndWatch) {
  WatchFilterConfig f = page_filter();
  // The "/" anchors this rule at the root, so ".claude/docs/archived" in the table is still an
  // ordinary folder.
  f.excluded_paths = {"docs/archived"};
  f.home_directories = std::vector<std::string>{".claude"};
  struct Case {
    std::string path;
    EntryKind kind;
    bool walked;  // the scan reached it through admitted folders
    Admission expected;
  };
  // "notes" needs its kind: as a folder it is out of scope, as a file it would not be.
  // "node_modules/x.md" below ".claude" appears twice to show `walked`: with false the folders
  // above are tested and it is ignored, with true they are taken as admitted and it is a document.
  // "l.md" shows that the kind outranks a tracked extension.
  const Case cases[] = {
      {".pellimarsyncd-tmp-pl-0123456789abcdef.pltmp", EntryKind::kRegularFile, true, Admission::kStagingFile},
      {"notes.md", EntryKind::kRegularFile, true, Admission::kDocument},
      {"notes", EntryKind::kDirectory, true, Admission::kOutsideHome},
      {"Documents/y.md", EntryKind::kRegularFile, false, Admission::kOutsideHome},
      {".claude/x/y.md", EntryKind::kRegularFile, false, Admission::kDocument},
      {".claude/docs/archived", EntryKind::kDirectory, true, Admission::kDirectory},
      {".claude/node_modules", EntryKind::kDirectory, true, Admission::kIgnoredDirectory},
      {".claude/node_modules/x.md", EntryKind::kRegularFile, false, Admission::kIgnoredDirectory},
      {".claude/node_modules/x.md", EntryKind::kRegularFile, true, Admission::kDocument},
      {".claude/x.txt", EntryKind::kRegularFile, true, Admission::kOtherFile},
      {".claude/l.md", EntryKind::kOther, true, Admission::kOther},
  };
  for (const auto& c : cases) {
    // The last segment, which admit_entry() expects beside the path: ".claude/x/y.md" has its last
    // "/" at 9, so the name starts at 10. A path without "/" is its own name.
    std::string name = c.path.substr(c.path.rfind('/') == std::string::npos ? 0 : c.path.rfind('/') + 1);
    auto kind = [&] { return std::optional<EntryKind>(c.kind); };
    EXPECT_EQ(admit_entry(f, c.path, name, kind, c.walked), c.expected) << c.path;
  }
  // The type is read only when the path does not decide, and an unreadable
  // one is reported as such.
  int reads = 0;
  // Counts its calls and returns none, standing for an entry whose type cannot be read.
  auto unreadable = [&] {
    ++reads;
    return std::optional<EntryKind>();
  };
  // "Documents" is not an allowed folder and the path lies below it, so no kind could change the
  // answer and the callback must not run.
  EXPECT_EQ(admit_entry(f, "Documents/y.md", "y.md", unreadable, false), Admission::kOutsideHome);
  EXPECT_EQ(reads, 0);
  // Inside the allowed folder and matched by no rule, so the kind is needed; the count of 1 below
  // shows it is read once.
  EXPECT_EQ(admit_entry(f, ".claude/y.md", "y.md", unreadable, true), Admission::kUnreadableType);
  EXPECT_EQ(reads, 1);
}

TEST(WatchFilterTest, CanonicalPathUnchangedOnlyMattersForTheHomeFolder) {
  testing::FakeFileSystem fs;
  fs.add_dir("/home/u/.claude/real");
  fs.add_symlink("/home/u/.claude/link", "/home/u/.claude/real");
  WatchFilterConfig f = page_filter();
  // Without an allow-list the answer is true even for a link.
  EXPECT_TRUE(canonical_path_unchanged(fs, "/home/u/.claude/link", f));
  f.home_directories = std::vector<std::string>{".claude"};
  EXPECT_TRUE(canonical_path_unchanged(fs, "/home/u/.claude/real", f));
  // The link resolves to ".claude/real", whose last component differs from the path asked about.
  EXPECT_FALSE(canonical_path_unchanged(fs, "/home/u/.claude/link", f));
  // A path that does not exist cannot be canonicalised, and that counts as changed.
  EXPECT_FALSE(canonical_path_unchanged(fs, "/home/u/.claude/gone", f));
}

TEST(WatchFilterTest, FilterRecordFromThePage) {
  struct Case {
    std::string text;
    std::string error;  // "" when it decodes
  };
  // The record is accepted as an object or as an array of nine. In the object, excludedPaths may
  // be absent and homeDirectories may be null, as the first row shows. In the array, elements five
  // to eight may be missing but the ninth may not, so four elements report length 8, the position
  // where reading stops, while three stop at the fourth and report 3.
  const Case cases[] = {
      {R"({"ignoredDirs":[],"ignoredDirPaths":[],"trackedExtensions":[".md"],"dottedExcludedExtensions":[],)"
       R"("excludedSuffixes":[],"assetExtensions":[".png"],"emptyDirs":["e"],"homeDirectories":null})",
       ""},
      {R"({"ignoredDirs":[],"ignoredDirPaths":[],"trackedExtensions":[],"dottedExcludedExtensions":[]})",
       "missing field `excludedSuffixes`"},
      {R"({"ignoredDirs":[],"ignoredDirs":[],"ignoredDirPaths":[],"trackedExtensions":[],)"
       R"("dottedExcludedExtensions":[],"excludedSuffixes":[]})",
       "duplicate field `ignoredDirs`"},
      {R"([[],[],[".md"],[],["x"],[".claude"],[".png"],[],["-lock.json"]])", ""},
      {R"([[],[],[".md"],[]])", "invalid length 8, expected struct WatchFilterConfig with 9 elements"},
      {R"([[],[],[".md"]])", "invalid length 3, expected struct WatchFilterConfig with 9 elements"},
      {R"([[],[],[],[],[],null,[],[],[],[]])", "invalid length 10, expected fewer elements in array"},
      {R"("filter")", "invalid type: string \"filter\", expected struct WatchFilterConfig"},
      {R"({"ignoredDirs":".git","ignoredDirPaths":[],"trackedExtensions":[],"dottedExcludedExtensions":[],)"
       R"("excludedSuffixes":[]})",
       "invalid type: string \".git\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto node = ipc::parse_json_node(c.text);
    // Ends the test on a parse failure, since the node is dereferenced next.
    ASSERT_TRUE(node) << c.text;
    auto f = read_watch_filter(*node);
    if (c.error.empty()) {
      ASSERT_TRUE(f.ok()) << c.text << ": " << f.error().detail();
    } else {
      ASSERT_FALSE(f.ok()) << c.text;
      // The whole message is compared, so any change to its wording fails here.
      EXPECT_EQ(f.error().detail(), c.error);
    }
  }
  // The table above checks only that this array decodes; here the values show the order: rules
  // fifth, home folders sixth, suffixes ninth.
  auto seq = read_watch_filter(*ipc::parse_json_node(R"([[],[],[".md"],[],["x"],[".claude"],[".png"],[],["-lock.json"]])"));
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(seq->excluded_paths, std::vector<std::string>{"x"});
  EXPECT_EQ(seq->home_directories, std::vector<std::string>{".claude"});
  EXPECT_EQ(seq->excluded_suffixes, std::vector<std::string>{"-lock.json"});
}

}  // namespace
}  // namespace app_lib::watch_filter

namespace app_lib::watch_filter {
namespace {

// The shared table of filter cases (tests/shared/filter-cases.json): the page's
// matcher reads the same file, so the host and the page answer every case alike.
nlohmann::json shared_cases() {
  std::ifstream in(std::string(PELLIMAR_SOURCE_DIR) + "/tests/shared/filter-cases.json");
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. With
  // the file missing, the parse below throws and fails the test as well.
  EXPECT_TRUE(in.good()) << "the shared filter table is missing";
  return nlohmann::json::parse(in);
}

// The page's filter with a case's rules and home flag.
WatchFilterConfig filter_for(const nlohmann::json& c) {
  WatchFilterConfig f = page_filter();
  f.asset_extensions.clear();
  // A row without "rules" keeps the empty list, which excludes nothing.
  if (c.contains("rules")) f.excluded_paths = c.at("rules").get<std::vector<std::string>>();
  // A row without "home" keeps no allow-list, so the home test finds nothing outside.
  if (c.value("home", false)) f.home_directories = std::vector<std::string>{".claude", ".cursor", ".gemini", ".copilot", ".aider"};
  return f;
}

TEST(SharedFilterCases, ExclusionRulesAndHomeScope) {
  for (const auto& c : shared_cases().at("excluded")) {
    const auto filter = filter_for(c);
    const auto path = c.at("path").get<std::string>();
    const bool directory = c.value("directory", false);
    // The table holds one answer for both reasons. The empty root makes both functions take the
    // path as root-relative.
    const bool excluded = outside_home_directories(path, "", filter, directory) || matches_excluded_path(path, "", filter);
    EXPECT_EQ(excluded, c.at("excluded").get<bool>()) << c.dump();
  }
}

TEST(SharedFilterCases, TrackedNames) {
  // An empty object sets neither rules nor home folders. One record serves all rows because none
  // of them changes it.
  const auto filter = filter_for(nlohmann::json::object());
  for (const auto& c : shared_cases().at("tracked")) {
    EXPECT_EQ(matches_tracked_extension(c.at("name").get<std::string>(), filter), c.at("tracked").get<bool>()) << c.dump();
  }
}

TEST(SharedFilterCases, IgnoredDirectoriesAboveAFile) {
  const auto filter = filter_for(nlohmann::json::object());
  for (const auto& c : shared_cases().at("ignored")) {
    const auto path = c.at("path").get<std::string>();
    // The file's own name is cut off, since is_ignored_dir_path() tests every segment and would
    // take a file named "build" for an ignored folder. "src/dist/x.md" leaves "src/dist"; a path
    // without "/" leaves an empty one, which has no segments to match.
    const auto parent = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    EXPECT_EQ(is_ignored_dir_path(parent, filter), c.at("ignored").get<bool>()) << c.dump();
  }
}

}  // namespace
}  // namespace app_lib::watch_filter
