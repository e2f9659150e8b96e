/*
 * Checks the decoder, the argument wrapper, the fingerprint text and the hand-over to the watch
 * filter, using JSON written as text. The cases build on one base record without its braces, to
 * which a helper appends further keys. Working from text rather than from a parsed value matters,
 * because repeated keys and their order would be lost in parsing. The later tests decode the base
 * first and then change the struct directly.
 */
#include "fs/scan_config.h"

#include <gtest/gtest.h>

namespace app_lib::fs {
namespace {

using nlohmann::json;

// The configuration the page sends for a first scan, as text.
const char* kBase =
    R"("ignoredDirs":[".git"],"ignoredDirPaths":[".claude/worktrees"],"trackedExtensions":[".md"],)"
    R"("excludedSuffixes":["-lock.json"],"dottedExcludedExtensions":[".json"],"excludedPaths":[],)"
    R"("dirBudget":50000,"scanId":"s1","emitProgress":true)";

// Text that does not parse gets its own error, so a slip in a test literal shows up as a wrong
// message instead of a null dereference.
Result<ScanTreeConfig> decode_text(const std::string& text) {
  auto node = ipc::parse_json_node(text);
  if (!node) return Error::invalid_argument("not JSON");
  return decode_scan_tree_config(*node);
}

// `extra` is either empty or starts with a comma, since the base ends without one. It lands after
// the base keys, so naming a base key again makes the later one the duplicate.
std::string with(const std::string& extra) { return std::string("{") + kBase + extra + "}"; }

TEST(ScanConfigTest, DecodingErrorsNameTheField) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 4294967296 is 2^32, one more than a u32 can hold. The case with -1 puts its `dirBudget` ahead
  // of the base, which brings its own 50000: the bad value is met first, so the type error wins
  // over the duplicate. The image record given as an array is judged by its length, one element
  // against two fields.
  const Case cases[] = {
      {R"({"ignoredDirs":[],"ignoredDirPaths":[],"trackedExtensions":[],"excludedSuffixes":[],)"
       R"("dottedExcludedExtensions":[],"excludedPaths":[],"scanId":"","emitProgress":false})",
       "missing field `dirBudget`"},
      {with(R"(,"scanId":"again")"), "duplicate field `scanId`"},
      {with(R"(,"maxDepth":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {R"({"dirBudget":-1,)" + std::string(kBase).substr(std::string(kBase).find("\"ignoredDirs")) + "}",
       "invalid value: integer `-1`, expected u32"},
      {with(R"(,"maxDepth":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {with(R"(,"maxDepth":"4")"), "invalid type: string \"4\", expected u32"},
      {with(R"(,"fingerprint":null)"), "invalid type: null, expected a boolean"},
      {with(R"(,"homeDirectories":[".claude",7])"), "invalid type: integer `7`, expected a string"},
      {with(R"(,"homeDirectories":{})"), "invalid type: map, expected a sequence"},
      {with(R"(,"recentImages":{"extensions":[".png"]})"), "missing field `modifiedSinceMs`"},
      {with(R"(,"recentImages":{"extensions":[],"extensions":[],"modifiedSinceMs":0})"),
       "duplicate field `extensions`"},
      {with(R"(,"recentImages":[[".png"]])"), "invalid length 1, expected struct RecentImageScan with 2 elements"},
      {with(R"(,"recentImages":"all")"), "invalid type: string \"all\", expected struct RecentImageScan"},
      {with(R"(,"recentImages":{"extensions":[".png"],"modifiedSinceMs":"now"})"),
       "invalid type: string \"now\", expected f64"},
      // In document order, as the reader meets them: the bad value comes before its repeat.
      {with(R"(,"checkGitignore":"yes","checkGitignore":true)"), "invalid type: string \"yes\", expected a boolean"},
      {with(R"(,"checkGitignore":true,"checkGitignore":"yes")"), "duplicate field `checkGitignore`"},
  };
  for (const auto& c : cases) {
    auto got = decode_text(c.text);
    // Stops at the first case that decodes, because error() below needs a failed result; the text
    // printed with it tells which case it was.
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().detail(), c.error) << c.text;
  }
}

TEST(ScanConfigTest, OptionalFieldsAndUnknownKeys) {
  // `assetExtensions` is not in the decoder's table, so it must be skipped without an error.
  auto plain = decode_text(with(R"(,"assetExtensions":[".png"])"));
  ASSERT_TRUE(plain.ok()) << plain.error().detail();
  EXPECT_FALSE(plain->fingerprint);
  EXPECT_FALSE(plain->check_gitignore);
  EXPECT_FALSE(plain->max_depth);
  EXPECT_FALSE(plain->home_directories);
  EXPECT_FALSE(plain->recent_images);
  EXPECT_EQ(plain->dir_budget, 50000u);
  EXPECT_EQ(plain->scan_id, "s1");

  // Null is accepted for the three optional values, unlike `fingerprint`, where the table above
  // expects a type error.
  auto nulls = decode_text(with(R"(,"maxDepth":null,"homeDirectories":null,"recentImages":null)"));
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->max_depth);
  EXPECT_FALSE(nulls->recent_images);

  // Zero and the empty list must arrive as set values. Treating them as absent would turn a depth
  // limit of 0 into no limit.
  auto full = decode_text(with(R"(,"maxDepth":0,"homeDirectories":[],"fingerprint":true,"checkGitignore":true,)"
                               R"("recentImages":{"extensions":[".png"],"modifiedSinceMs":1.7e12})"));
  ASSERT_TRUE(full.ok()) << full.error().detail();
  EXPECT_EQ(full->max_depth, 0u);
  EXPECT_EQ(full->home_directories, std::vector<std::string>{});
  ASSERT_TRUE(full->recent_images);
  EXPECT_EQ(full->recent_images->modified_since_ms, 1.7e12);
  EXPECT_TRUE(full->fingerprint && full->check_gitignore);
}

TEST(ScanConfigTest, ArgumentsKeepRepeatedKeysThatTheParsedValueLoses) {
  // The config holds `scanId` twice, first "s1" from the base and then "b".
  const std::string text = R"({"root":"/v","config":)" + with(R"(,"scanId":"b")") + "}";
  // Passing the raw text as the third argument is what lets the decoder see both keys.
  Args args("fs_scan_tree", json::parse(text), text);
  auto got = scan_tree_config_from_args(args);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().detail(), "invalid args `config` for command `fs_scan_tree`: duplicate field `scanId`");

  // Without the raw text only the parsed value is left. There json::parse has kept the last of the
  // repeated keys, so decoding succeeds with "b".
  Args parsed_only("fs_scan_fingerprint", json::parse(text));
  auto lenient = scan_tree_config_from_args(parsed_only);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->scan_id, "b");
}

TEST(ScanConfigTest, FingerprintTextIgnoresIdentityProgressAndImages) {
  auto base = decode_text(with("")).value();
  EXPECT_EQ(fingerprint_config_text(base),
            R"({"ignoredDirs":[".git"],"ignoredDirPaths":[".claude/worktrees"],"trackedExtensions":[".md"],)"
            R"("excludedSuffixes":["-lock.json"],"dottedExcludedExtensions":[".json"],"excludedPaths":[],)"
            R"("maxDepth":null,"dirBudget":50000,"homeDirectories":null,"scanId":"","emitProgress":false,)"
            R"("fingerprint":false,"checkGitignore":false})");

  // The base has progress on and no image window, so all three assignments are real changes that
  // the text must hide.
  ScanTreeConfig other = base;
  other.scan_id = "another";
  other.emit_progress = false;
  other.recent_images = RecentImageScan{{".png"}, 5};
  EXPECT_EQ(fingerprint_config_text(other), fingerprint_config_text(base));

  // Works on a fresh copy of the base for each call, so the changes do not add up and one that has
  // no effect cannot hide behind an earlier one.
  auto differs = [&](auto change) {
    ScanTreeConfig c = base;
    change(c);
    return fingerprint_config_text(c) != fingerprint_config_text(base);
  };
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.tracked_extensions = {".markdown"}; }));
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.max_depth = 4; }));
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.dir_budget = 10; }));
  // An empty list is written as [] and an absent one as null, so this must count as a change.
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.home_directories = std::vector<std::string>{}; }));
  // The quote has to be escaped in the JSON text, so this also runs a value through that path.
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.excluded_paths = {"a\"b"}; }));
  EXPECT_TRUE(differs([](ScanTreeConfig& c) { c.check_gitignore = true; }));
}

TEST(ScanConfigTest, WatchFilterTakesTheFilterLists) {
  auto c = decode_text(with(R"(,"homeDirectories":[".claude"],"excludedPaths":["x"])"));
  ASSERT_FALSE(c.ok());  // excludedPaths is given twice
  auto config = decode_text(with(R"(,"homeDirectories":[".claude"])")).value();
  // Set on the struct because the base already has this key, and appending it would fail as a
  // duplicate just as above.
  config.excluded_paths = {"docs/archived"};
  auto f = watch_filter::WatchFilterConfig::from(config);
  EXPECT_EQ(f.ignored_dirs, config.ignored_dirs);
  EXPECT_EQ(f.ignored_dir_paths, config.ignored_dir_paths);
  EXPECT_EQ(f.tracked_extensions, config.tracked_extensions);
  EXPECT_EQ(f.excluded_suffixes, config.excluded_suffixes);
  EXPECT_EQ(f.dotted_excluded_extensions, config.dotted_excluded_extensions);
  EXPECT_EQ(f.excluded_paths, config.excluded_paths);
  EXPECT_EQ(f.home_directories, config.home_directories);
  // The scan config has no source for these two lists, so the filter must start with them empty.
  EXPECT_TRUE(f.asset_extensions.empty());
  EXPECT_TRUE(f.empty_dirs.empty());
  // The entry names a folder, and a file below it must match too.
  EXPECT_TRUE(watch_filter::matches_excluded_path("docs/archived/a.md", "", f));
}

}  // namespace
}  // namespace app_lib::fs
